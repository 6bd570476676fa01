#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/MarkdownBlockView.hpp"
#include "Quorl/Passage/Widgets/MarkdownParagraphsView.hpp"
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr double noteLabelSize = 11.5;

const Preferences& preferences() {
  return Appearance::look().preferences().get();
}

} // namespace

MarkdownSectionsView::MarkdownSectionsView(QWidget* parent)
    : QWidget(parent), whitespace_(new PassageWhitespace(this)) {
  preferences_ = Appearance::look().preferences().changed.connect(
      [this](const Preferences&) { lookChanged(); });
  palette_ =
      Appearance::look().palette().changed.connect([this](const Palette&) { lookChanged(); });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          &MarkdownSectionsView::lookChanged);
}

MarkdownSectionsView::MarkdownSectionsView(std::span<const Block> blocks, double width,
                                           std::shared_ptr<PassageSelection> group,
                                           FormulaImages* formulas, Scheduler* scheduler,
                                           QWidget* parent)
    : MarkdownSectionsView(parent) {
  setBlocks(blocks, Frame{.width = width,
                          .grouped = true,
                          .host = PassageHost{.group = std::move(group),
                                              .scale = preferences().fontSize / 13,
                                              .formulas = formulas,
                                              .scheduler = scheduler}});
}

MarkdownSectionsView::~MarkdownSectionsView() = default;

void MarkdownSectionsView::setBlocks(std::span<const Block> blocks, const Frame& frame) {
  streamed_.reset();
  const std::size_t first = static_cast<std::size_t>(
      std::mismatch(blocks.begin(), blocks.end(), blocks_.begin(), blocks_.end()).first -
      blocks.begin());
  const bool same = first == blocks.size() && first == blocks_.size();
  if (!same) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first), blocks_.end());
    blocks_.insert(blocks_.end(), blocks.begin() + static_cast<std::ptrdiff_t>(first),
                   blocks.end());
  }
  blocksChanged(first, same, frame);
}

void MarkdownSectionsView::setBlocks(const StreamedBlocks& blocks, const Frame& frame) {
  std::size_t first = 0;
  if (streamed_) {
    first = blocks.firstChange(*streamed_);
  } else {
    // Taken over from a whole parse: the stream started from those blocks and kept their
    // identities, so the comparison is cheap.
    const std::size_t common = std::min(blocks.size(), blocks_.size());
    while (first < common && blocks[first] == blocks_[first]) ++first;
  }
  first = std::min(first, blocks_.size());
  const bool same = first == blocks_.size() && first == blocks.size();
  if (!same) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first), blocks_.end());
    for (std::size_t i = first; i < blocks.size(); ++i) blocks_.push_back(blocks[i]);
  }
  streamed_ = std::make_unique<StreamedBlocks>(blocks);
  blocksChanged(first, same, frame);
}

void MarkdownSectionsView::blocksChanged(std::size_t first, bool same, const Frame& frame) {
  const bool sameFrame = planned_ && frame == frame_;
  if (same && sameFrame) return;
  setFrame(frame);
  refresh(sameFrame ? first : 0);
}

void MarkdownSectionsView::setFrame(const Frame& frame) {
  frame_ = frame;
  whitespace_->setGroup(frame_.host.group);
  if (frame_.host.formulas != watchedFormulas_) {
    watchedFormulas_ = frame_.host.formulas;
    typeset_ =
        watchedFormulas_
            ? ScopedConnection(watchedFormulas_->typeset.connect([this] { formulasTypeset(); }))
            : ScopedConnection();
  }
}

void MarkdownSectionsView::setSearch(const std::vector<std::string>& terms,
                                     const std::optional<RenderedPassage>& citation) {
  if (terms == terms_ && citation == citation_) return;
  const bool cites = (citation ? std::optional(citation->block) : std::nullopt) !=
                     (citation_ ? std::optional(citation_->block) : std::nullopt);
  terms_ = terms;
  citation_ = citation;
  if (cites) {
    refresh(0);
    return;
  }
  for (QWidget* view : views_) {
    if (auto* block = qobject_cast<MarkdownBlockView*>(view)) block->setSearch(terms_, citation_);
    if (auto* run = qobject_cast<MarkdownParagraphsView*>(view)) run->setSearch(terms_, citation_);
  }
}

void MarkdownSectionsView::lookChanged() {
  ++look_;
  refresh(0);
}

void MarkdownSectionsView::formulasTypeset() {
  // Formulas that were set as source take their images; what fits may have changed too.
  bool awaited = false;
  for (QWidget* view : views_) {
    if (auto* block = qobject_cast<MarkdownBlockView*>(view)) awaited |= block->awaitsFormulas();
    if (auto* run = qobject_cast<MarkdownParagraphsView*>(view)) awaited |= run->awaitsFormulas();
  }
  if (awaited) ++look_;
  refresh(0);
}

void MarkdownSectionsView::refresh(std::size_t from) {
  const Preferences& prefs = preferences();
  const Palette& palette = Appearance::look().palette().get();
  const bool dark = ApplicationLook::shared().isDark();
  const PassageEnvironment environment{prefs, palette, dark, metrics_, frame_.host.formulas};
  const bool hasDefinitions = frame_.host.group && frame_.host.group->hasDefinitions();
  if (hasDefinitions != hadDefinitions_) {
    // Footnote labels become live or plain text.
    hadDefinitions_ = hasDefinitions;
    ++look_;
    from = 0;
  }

  const PassageFont marker{Appearance::readingFont(prefs, 13, FontWeight::regular)};
  const MarkdownSections::Layout layout{
      .width = frame_.width,
      .maxBlockWidth = frame_.maxBlockWidth,
      .scale = frame_.host.scale,
      .columns = prefs.columns,
      .grouped = frame_.grouped,
      .citedBlock = citation_ ? std::optional(citation_->block) : std::nullopt,
      .formulas = {.images = frame_.host.formulas,
                   .color = palette[Palette::Role::ink].resolved(dark),
                   .pointSize = marker.spec.size},
      .markerWidth = [&](const Block& block) { return PassageStyle::markerWidth(block, marker); },
  };
  // Only an ungrouped plan is kept up to a changed block: one section per block.
  if (frame_.grouped) from = 0;
  from = std::min({from, views_.size(), plan_.sections.size()});
  MarkdownSections::replan(blocks_, layout, from, plan_);
  planned_ = true;

  // The views from `from` on may be reused, by block id or by run start.
  std::unordered_map<std::int64_t, MarkdownBlockView*> blockViews;
  std::unordered_map<std::size_t, MarkdownParagraphsView*> runViews;
  for (std::size_t i = from; i < views_.size(); ++i) {
    if (keys_[i].run) {
      runViews[static_cast<std::size_t>(keys_[i].key)] =
          static_cast<MarkdownParagraphsView*>(views_[i]);
    } else {
      blockViews[keys_[i].key] = static_cast<MarkdownBlockView*>(views_[i]);
    }
  }
  views_.resize(from);
  keys_.resize(from);
  views_.reserve(plan_.sections.size());
  keys_.reserve(plan_.sections.size());
  for (std::size_t i = from; i < plan_.sections.size(); ++i) {
    const Section& section = plan_.sections[i];
    if (section.kind == Section::Kind::paragraphs) {
      MarkdownParagraphsView* view = nullptr;
      if (const auto found = runViews.find(section.start); found != runViews.end()) {
        view = found->second;
        runViews.erase(found);
      } else {
        view = new MarkdownParagraphsView(this);
        connect(view, &MarkdownParagraphsView::sizeChanged, this,
                [this, view] { childResized(view); });
        view->show();
      }
      view->setBlocks(std::span(blocks_).subspan(section.start, section.end - section.start),
                      plan_.width, frame_.host, environment, look_);
      view->setSearch(terms_, citation_);
      views_.push_back(view);
      keys_.push_back({.run = true, .key = static_cast<std::int64_t>(section.start)});
    } else {
      MarkdownBlockView* view = nullptr;
      if (const auto found = blockViews.find(section.anchor); found != blockViews.end()) {
        view = found->second;
        blockViews.erase(found);
      } else {
        view = new MarkdownBlockView(this);
        connect(view, &MarkdownBlockView::sizeChanged, this, [this, view] { childResized(view); });
        view->show();
      }
      view->setBlock(blocks_[section.start], section, frame_.host, environment, look_);
      view->setSearch(terms_, citation_);
      views_.push_back(view);
      keys_.push_back({.run = false, .key = section.anchor});
    }
  }
  for (const auto& [id, view] : blockViews) delete view;
  for (const auto& [start, view] : runViews) delete view;
  relayout(from);
}

void MarkdownSectionsView::relayout(std::size_t from) {
  from = std::min(from, placed_.size());
  placed_.resize(views_.size());
  double y = from > 0 ? placed_[from - 1].bottom : 0;
  double right = from > 0 ? placed_[from - 1].right : plan_.width;
  for (std::size_t i = from; i < views_.size(); ++i) {
    const Section& section = plan_.sections[i];
    QWidget* view = views_[i];
    const QSize hint = view->sizeHint();
    const double ownWidth = section.leading + hint.width();
    const double x = std::round(plan_.width / 2 - plan_.readingCenter(section, ownWidth));
    const QRect rect(static_cast<int>(x + section.leading),
                     static_cast<int>(std::round(y + section.top)), hint.width(), hint.height());
    if (view->geometry() != rect) view->setGeometry(rect);
    const double bottom = rect.y() + hint.height();
    right = std::max(right, x + ownWidth);
    placed_[i] = {.x = x, .top = y, .bottom = bottom, .right = right};
    y = bottom;
  }
  const QSize size(static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(y)));
  whitespace_->setGeometry(0, 0, std::max(size.width(), width()),
                           std::max(size.height(), height()));
  whitespace_->lower();
  const int changedTop = from > 0 ? static_cast<int>(placed_[from - 1].bottom) : 0;
  if (size != size_) {
    size_ = size;
    updateGeometry();
  }
  QWidget::update(0, changedTop, std::max(width(), size_.width()),
                  std::max(height(), size_.height()) - changedTop);
}

QRect MarkdownSectionsView::sectionRect(std::size_t section) const {
  const Placed& placed = placed_.at(section);
  return QRectF(placed.x, placed.top, views_[section]->width() + plan_.sections[section].leading,
                placed.bottom - placed.top)
      .toRect();
}

void MarkdownSectionsView::childResized(QWidget* view) {
  // Sections are placed top to bottom: the view's own top finds its section.
  const auto after =
      std::upper_bound(placed_.begin(), placed_.end(), static_cast<double>(view->y()),
                       [](double y, const Placed& placed) { return y < placed.top; });
  std::size_t index =
      after == placed_.begin() ? 0 : static_cast<std::size_t>(after - placed_.begin()) - 1;
  while (index > 0 && (index >= views_.size() || views_[index] != view)) --index;
  relayout(index);
}

void MarkdownSectionsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  whitespace_->setGeometry(0, 0, std::max(size_.width(), width()),
                           std::max(size_.height(), height()));
}

void MarkdownSectionsView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRectF dirty = event->rect();
  const QColor rule = ApplicationLook::shared().color(Palette::Role::rule);
  const QColor secondary = ApplicationLook::shared().color(Palette::Role::secondary);
  std::optional<QFont> labelFont;
  const auto first =
      std::lower_bound(placed_.begin(), placed_.end(), dirty.top(),
                       [](const Placed& placed, double top) { return placed.bottom < top; });
  for (auto i = static_cast<std::size_t>(first - placed_.begin()); i < placed_.size(); ++i) {
    const Section& section = plan_.sections[i];
    const Placed& placed = placed_[i];
    if (placed.top > dirty.bottom()) break;
    if (section.bars.empty() && !section.notesRule && !section.noteLabel) continue;
    for (const QuoteBar& bar : section.bars) {
      painter.fillRect(QRectF(placed.x + bar.x, placed.top + bar.top, plan_.barWidth,
                              placed.bottom - placed.top - bar.top),
                       rule);
    }
    if (section.notesRule) {
      painter.fillRect(QRectF(placed.x, placed.top + section.ruleY, plan_.width, 1), rule);
    }
    if (section.noteLabel) {
      if (!labelFont) labelFont = Appearance::readingFont(noteLabelSize);
      painter.setFont(*labelFont);
      painter.setPen(secondary);
      painter.drawText(
          QPointF(placed.x, placed.top + section.top + QFontMetricsF(*labelFont).ascent()),
          QString::fromStdString(*section.noteLabel));
    }
  }
}

} // namespace quorl
