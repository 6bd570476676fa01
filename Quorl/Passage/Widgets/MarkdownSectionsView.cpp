/*
 * Shows a message as a vertical stack of views, one for each section of a plan. The `setBlocks`
 * overloads find the first block that differs, and `blocksChanged` passes it on, by way of
 * `cutPieces` for long blocks, to `refresh`. That replans, sets the old views aside by key,
 * attaches or estimates sections, and has `relayout` place them from top to bottom. After a
 * refresh, `plan_.sections`, `views_`, `keys_`, `heights_` and `placed_` share one index. In a
 * lazy stack, sections far from the exposure have a null view and stand at an estimated or
 * formerly measured height.
 */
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
  // A streamed reply grows at its end: growing, the stack repaints only what changed.
  setAttribute(Qt::WA_StaticContents);
  // Preferences, palette and application look all affect how text is drawn, so all three end in
  // `lookChanged`, which makes the views convert their text again.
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
  // The scale is relative to a font size of 13: a preference of 13 gives 1, and 19.5 gives 1.5.
  setBlocks(blocks, Frame{.width = width,
                          .grouped = true,
                          .host = PassageHost{.group = std::move(group),
                                              .scale = preferences().fontSize / 13,
                                              .formulas = formulas,
                                              .scheduler = scheduler}});
}

MarkdownSectionsView::~MarkdownSectionsView() = default;

// Returns the view's own list, cut to its first `keep` blocks and ready to be appended to. A
// shared list is const and may have other holders, so its head is copied and the share is dropped:
// of 10 shared blocks with `keep` 7, seven are copied.
std::vector<MarkdownSectionsView::Block>& MarkdownSectionsView::ownBlocks(std::size_t keep) {
  if (shared_) {
    const auto from = shared_->begin();
    blocks_.assign(from, from + static_cast<std::ptrdiff_t>(std::min(keep, shared_->size())));
    shared_.reset();
  }
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(std::min(keep, blocks_.size())),
                blocks_.end());
  return blocks_;
}

void MarkdownSectionsView::setBlocks(std::span<const Block> blocks, const Frame& frame) {
  // The snapshot no longer describes what is shown, so a later streamed call must compare block by
  // block.
  streamed_.reset();
  const std::vector<Block>& shown = this->blocks();
  // With A B C shown and A B D E given, `first` is 2: A and B stay, and D and E are appended. Both
  // lengths must equal `first` for `same`, so giving just A B still counts as a change.
  const std::size_t first = static_cast<std::size_t>(
      std::mismatch(blocks.begin(), blocks.end(), shown.begin(), shown.end()).first -
      blocks.begin());
  const bool same = first == blocks.size() && first == shown.size();
  if (!same) {
    std::vector<Block>& own = ownBlocks(first);
    own.insert(own.end(), blocks.begin() + static_cast<std::ptrdiff_t>(first), blocks.end());
  }
  blocksChanged(first, same, frame);
}

void MarkdownSectionsView::setBlocks(std::shared_ptr<const std::vector<Block>> blocks,
                                     const Frame& frame) {
  streamed_.reset();
  const std::vector<Block>& shown = this->blocks();
  std::size_t first = shown.size();
  // The same pointer means the same blocks, without comparing any. Another list with equal content
  // also counts as the same, and the stack then keeps the one it has.
  bool same = blocks == shared_;
  if (!same) {
    first = static_cast<std::size_t>(
        std::mismatch(blocks->begin(), blocks->end(), shown.begin(), shown.end()).first -
        blocks->begin());
    same = first == blocks->size() && first == shown.size();
  }
  if (!same) {
    // Another text from the start (a message's end shown before its whole parse): heights the
    // old blocks measured say nothing of the new ones.
    if (first == 0) heightsWidth_ = 0;
    // Either the own list or the shared one holds the blocks, so the own copy is emptied when a
    // shared list takes over.
    blocks_.clear();
    shared_ = std::move(blocks);
  }
  blocksChanged(first, same, frame);
}

void MarkdownSectionsView::setBlocks(const StreamedBlocks& blocks, const Frame& frame) {
  std::size_t first = 0;
  if (streamed_) {
    // Compared with the snapshot of the previous chunk, which spares comparing the blocks one by
    // one.
    first = blocks.firstChange(*streamed_);
  } else {
    // Taken over from a whole parse: the stream started from those blocks and kept their
    // identities, so the comparison is cheap.
    const std::vector<Block>& shown = this->blocks();
    const std::size_t common = std::min(blocks.size(), shown.size());
    while (first < common && blocks[first] == shown[first]) ++first;
  }
  first = std::min(first, this->blocks().size());
  const bool same = first == this->blocks().size() && first == blocks.size();
  if (!same) {
    std::vector<Block>& own = ownBlocks(first);
    for (std::size_t i = first; i < blocks.size(); ++i) own.push_back(blocks[i]);
  }
  // Kept for the next chunk to compare with. It must describe the blocks now shown, which is why
  // the other overloads drop it.
  streamed_ = std::make_unique<StreamedBlocks>(blocks);
  blocksChanged(first, same, frame);
}

// No pieces means that no block was cut and the blocks are shown as they are. The sections'
// `start` and `end` index this list, not `blocks()`.
std::span<const MarkdownSectionsView::Block> MarkdownSectionsView::shownBlocks() const {
  if (pieces_.blocks.empty()) return blocks();
  return pieces_.blocks;
}

// Brings the pieces up to date from block `first` on and returns the matching index among the
// shown blocks. The two differ once a long block is cut: if block 2 becomes three pieces, block 3
// is shown at index 5.
std::size_t MarkdownSectionsView::cutPieces(std::size_t first) {
  const std::vector<Block>& blocks = this->blocks();
  // Counted anew over all the blocks, since the total helps decide whether measured heights are
  // worth carrying over in `refresh`.
  textBytes_ = 0;
  for (const Block& block : blocks) textBytes_ += block.value().size();
  const auto longFrom = [&](std::size_t from) {
    return std::any_of(blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.end(),
                       [](const Block& block) { return MarkdownSections::isLong(block); });
  };
  if (pieces_.blocks.empty() || first == 0) {
    // With no pieces so far, the blocks before `first` hold no long one. If none follows either,
    // both indexes are equal and `first` can be returned unchanged.
    if (!longFrom(first)) {
      if (first == 0) pieces_ = {};
      return first;
    }
    pieces_ = MarkdownSections::splitLong(blocks);
    return pieces_.firsts[std::min(first, pieces_.firsts.size() - 1)];
  }
  // The blocks before `first` are unchanged, and so are their pieces.
  const std::size_t from =
      first < pieces_.firsts.size() ? pieces_.firsts[first] : pieces_.blocks.size();
  pieces_.blocks.erase(pieces_.blocks.begin() + static_cast<std::ptrdiff_t>(from),
                       pieces_.blocks.end());
  pieces_.firsts.resize(std::min(first, pieces_.firsts.size()));
  MarkdownSections::Pieces tail =
      MarkdownSections::splitLong(std::span(blocks).subspan(pieces_.firsts.size()));
  // The tail's indexes count from its own start, so they are shifted: {0, 2} with `from` 4 become
  // {4, 6}.
  for (const std::size_t at : tail.firsts) pieces_.firsts.push_back(at + from);
  std::move(tail.blocks.begin(), tail.blocks.end(), std::back_inserter(pieces_.blocks));
  return from;
}

void MarkdownSectionsView::blocksChanged(std::size_t first, bool same, const Frame& frame) {
  // `planned_` is false until the first refresh, so the first call goes through even with no
  // blocks and a default frame.
  const bool sameFrame = planned_ && frame == frame_;
  if (same && sameFrame) return;
  if (!same) first = cutPieces(first);
  setFrame(frame);
  // A new frame can alter the width or host of every section, so only an unchanged frame allows a
  // start at the changed block.
  refresh(sameFrame ? first : 0);
}

void MarkdownSectionsView::setFrame(const Frame& frame) {
  frame_ = frame;
  whitespace_->setGroup(frame_.host.group);
  // Subscribed once for each image source: an unchanged pointer keeps its connection, and a null
  // one leaves an empty connection.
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
  // Only the cited block's id is an input of the plan, as `citedBlock`. A change of it needs a
  // replan, while new terms or another passage in the same block go straight to the views.
  const bool cites = (citation ? std::optional(citation->block) : std::nullopt) !=
                     (citation_ ? std::optional(citation_->block) : std::nullopt);
  terms_ = terms;
  citation_ = citation;
  if (cites) {
    refresh(0);
    return;
  }
  for (QWidget* view : views_) {
    // Sections without a view receive the terms in `attach`.
    if (!view) continue;
    if (auto* block = qobject_cast<MarkdownBlockView*>(view)) block->setSearch(terms_, citation_);
    if (auto* run = qobject_cast<MarkdownParagraphsView*>(view)) run->setSearch(terms_, citation_);
  }
}

void MarkdownSectionsView::lookChanged() {
  // Views compare this count with the one they last drew with, so raising it makes them convert
  // text whose blocks did not change.
  ++look_;
  refresh(0);
}

void MarkdownSectionsView::formulasTypeset() {
  // Formulas that were set as source take their images; what fits may have changed too.
  bool awaited = false;
  for (QWidget* view : views_) {
    if (!view) continue;
    if (auto* block = qobject_cast<MarkdownBlockView*>(view)) awaited |= block->awaitsFormulas();
    if (auto* run = qobject_cast<MarkdownParagraphsView*>(view)) awaited |= run->awaitsFormulas();
  }
  // With no view waiting, the texts need no conversion, but the sections are still planned again
  // with the new images.
  if (awaited) ++look_;
  refresh(0);
}

// Rebuilds the stack from section `from` on, leaving earlier views and places alone. The order
// matters: old heights are collected before the plan is overwritten, sections are placed before a
// lazy stack looks for the exposed ones, and leftover views are deleted last.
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

  // The layout's `markerWidth` refers to this local font, so the layout must not outlive the call.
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
  // So far an index of shown blocks, from here on an index of sections. It may not pass the end of
  // the old views or plan, and on the first call it becomes 0.
  from = std::min({from, views_.size(), plan_.sections.size()});
  // Heights measured for sections that stay as they were hold while the look and width do.
  std::map<std::tuple<bool, std::int64_t, std::size_t>, std::pair<Section, double>> measured;
  // Taken only for a long text whose look and width are those the heights were measured with. The
  // old section is stored beside its height, because the height is reused only if the new section
  // equals it in full.
  if (textBytes_ >= lazyBytes && heightsLook_ == look_ && heightsWidth_ == frame_.width) {
    for (std::size_t i = from; i < heights_.size() && i < keys_.size(); ++i) {
      if (heights_[i].measured && i < plan_.sections.size()) {
        measured[{keys_[i].run, keys_[i].key, keys_[i].piece}] = {plan_.sections[i],
                                                                  heights_[i].value};
      }
    }
  }
  heightsLook_ = look_;
  heightsWidth_ = frame_.width;
  MarkdownSections::replan(shownBlocks(), layout, from, plan_);
  planned_ = true;

  // The views from `from` on may be reused, by block id and piece or by run start.
  for (std::size_t i = from; i < views_.size(); ++i) {
    if (!views_[i]) continue;
    // `run` records which class the view has, so the static casts match what `attach` created.
    if (keys_[i].run) {
      spareRuns_[static_cast<std::size_t>(keys_[i].key)] =
          static_cast<MarkdownParagraphsView*>(views_[i]);
    } else {
      spareBlocks_[{keys_[i].key, keys_[i].piece}] = static_cast<MarkdownBlockView*>(views_[i]);
    }
  }
  views_.resize(from);
  keys_.resize(from);
  heights_.resize(from);
  const std::span<const Block> shown = shownBlocks();
  const SectionMetrics metrics = sectionMetrics();
  for (std::size_t i = from; i < plan_.sections.size(); ++i) {
    const Section& section = plan_.sections[i];
    // A run is known by the index of its first shown block, other sections by anchor and piece. A
    // run starting at block 4 therefore keeps its view when it grows at its end.
    const Key key{.run = section.kind == Section::Kind::paragraphs,
                  .key = section.kind == Section::Kind::paragraphs
                             ? static_cast<std::int64_t>(section.start)
                             : section.anchor,
                  .piece = section.piece};
    views_.push_back(nullptr);
    keys_.push_back(key);
    // In a stack that is not lazy this may stay 0: the views are attached before `relayout`, which
    // reads their own heights.
    Height height;
    if (const auto found = measured.find({key.run, key.key, key.piece});
        found != measured.end() && found->second.first == section) {
      height = {.value = found->second.second, .measured = true};
    } else if (lazy()) {
      // `relayout` adds the section's `top` itself, so it is taken off here: an estimate of 120
      // with a `top` of 12 is stored as 108.
      height.value =
          MarkdownSections::estimatedHeight(section, shown, plan_, metrics) - section.top;
    }
    heights_.push_back(height);
  }
  if (!lazy()) {
    for (std::size_t i = from; i < plan_.sections.size(); ++i) attach(i, environment);
  }
  relayout(from);
  // Needs the places `relayout` has just set, since it finds the exposed sections by their tops.
  if (lazy()) buildExposed();
  // Only now, because `buildExposed` also takes views from the spares. What is left belongs to no
  // section that needs a view.
  for (const auto& [id, view] : spareBlocks_) delete view;
  for (const auto& [start, view] : spareRuns_) delete view;
  spareBlocks_.clear();
  spareRuns_.clear();
}

// Gives section `index` a view, either the spare with its key or a new one. It does not place the
// view, so the caller has to run `relayout` afterwards. `sizeChanged` is connected only on
// creation, so a reused view is not connected twice.
void MarkdownSectionsView::attach(std::size_t index, const PassageEnvironment& environment) {
  const Section& section = plan_.sections[index];
  const std::span<const Block> shown = shownBlocks();
  // A new view is shown only once it holds its text at its width: shown first, its layout would
  // place the text in Qt's default size, and lay it out at that width before the real one.
  if (section.kind == Section::Kind::paragraphs) {
    MarkdownParagraphsView* view = nullptr;
    if (const auto found = spareRuns_.find(section.start); found != spareRuns_.end()) {
      view = found->second;
      // Removed from the spares, or `refresh` would delete the view at its end.
      spareRuns_.erase(found);
    } else {
      view = new MarkdownParagraphsView(this);
      connect(view, &MarkdownParagraphsView::sizeChanged, this,
              [this, view] { childResized(view); });
    }
    view->setBlocks(shown.subspan(section.start, section.end - section.start), plan_.width,
                    frame_.host, environment, look_);
    view->setSearch(terms_, citation_);
    view->show();
    views_[index] = view;
    return;
  }
  MarkdownBlockView* view = nullptr;
  if (const auto found = spareBlocks_.find({section.anchor, section.piece});
      found != spareBlocks_.end()) {
    view = found->second;
    spareBlocks_.erase(found);
  } else {
    view = new MarkdownBlockView(this);
    connect(view, &MarkdownBlockView::sizeChanged, this, [this, view] { childResized(view); });
  }
  view->setBlock(shown[section.start], section, frame_.host, environment, look_);
  view->setSearch(terms_, citation_);
  view->show();
  views_[index] = view;
}

// Measures typical line heights and character widths for estimating sections that have no view. No
// formula images are passed, since the made-up block is a plain "x".
SectionMetrics MarkdownSectionsView::sectionMetrics() const {
  const Preferences& prefs = preferences();
  const Palette& palette = Appearance::look().palette().get();
  const PassageEnvironment environment{prefs, palette, ApplicationLook::shared().isDark(), metrics_,
                                       nullptr};
  const PassageStyle style(Block(0, StyledText("x")), frame_.host.scale, environment);
  const PassageFont code{Appearance::codeFont(prefs, style.font.spec.size)};
  static const std::u16string sample = u"the quick brown fox jumps over a lazy dog, then rests. ";
  // The advance is an average over the 55 characters of the sample: a width of 385 gives 7 each.
  return {.lineHeight = metrics_.defaultLineHeight(style.font) + style.lineSpacing,
          .advance = metrics_.width(sample, style.font) / static_cast<double>(sample.size()),
          .codeLineHeight = metrics_.defaultLineHeight(code) + style.lineSpacing};
}

// Finds the last section whose top is at or above `y`, which relies on the tops ascending. With
// tops 0, 40 and 100, a `y` of 99 gives 1, 500 gives 2 and a negative one gives 0. It also returns
// 0 when nothing is placed, so callers check for that.
std::size_t MarkdownSectionsView::sectionAt(double y) const {
  const auto after =
      std::upper_bound(placed_.begin(), placed_.end(), y,
                       [](double at, const Placed& placed) { return at < placed.top; });
  return after == placed_.begin() ? 0 : static_cast<std::size_t>(after - placed_.begin()) - 1;
}

// Returns how far the section at the top of the exposure moved while views were built. If sections
// above it measure 60 taller than estimated, the result is 60, by which a scroller can keep the
// text in place.
double MarkdownSectionsView::setExposed(std::optional<QRect> visible) {
  if (visible == exposed_) return 0;
  // Sections are built a viewport beyond the exposure: a small move needs nothing new.
  if (visible && exposed_ && lazy() && visible->height() == exposed_->height() &&
      std::abs(visible->top() - exposed_->top()) < visible->height() / 8) {
    // At a height of 800, a move of 99 is ignored and one of 100 is not. `exposed_` keeps its old
    // value here, so small moves add up until they pass the limit.
    return 0;
  }
  // Asked before and after the exposure is stored: a stack that stops being lazy must still build
  // the views it lacks.
  const bool wasLazy = lazy();
  const std::size_t at = visible && !placed_.empty() ? sectionAt(visible->top()) : 0;
  const double before = at < placed_.size() ? placed_[at].top : 0;
  exposed_ = visible;
  if (!wasLazy && !lazy()) return 0;
  buildExposed();
  return at < placed_.size() ? placed_[at].top - before : 0;
}

void MarkdownSectionsView::buildExposed() {
  const Preferences& prefs = preferences();
  const Palette& palette = Appearance::look().palette().get();
  const PassageEnvironment environment{prefs, palette, ApplicationLook::shared().isDark(), metrics_,
                                       frame_.host.formulas};
  if (!lazy()) {
    // The count of views stands for "none attached", so a complete stack is not laid out again.
    std::size_t first = views_.size();
    for (std::size_t i = 0; i < views_.size(); ++i) {
      if (views_[i]) continue;
      attach(i, environment);
      first = std::min(first, i);
    }
    if (first < views_.size()) relayout(first);
    return;
  }
  // Read without a check, so `lazy()` may hold only while an exposure is set.
  const QRect visible = *exposed_;
  const double reach = std::max(visible.height(), 200);
  // Measuring moves what lies below: build until the band around the exposure is covered.
  for (int pass = 0; pass < 8 && !placed_.empty(); ++pass) {
    // Looked up again in each pass, because the last `relayout` moved the sections: shorter ones
    // than estimated draw more into the band. The eight passes put a bound on this.
    const std::size_t from = sectionAt(visible.top() - reach);
    const std::size_t to = sectionAt(visible.bottom() + reach);
    std::size_t first = views_.size();
    for (std::size_t i = from; i <= to && i < views_.size(); ++i) {
      if (views_[i]) continue;
      attach(i, environment);
      first = std::min(first, i);
    }
    if (first == views_.size()) break;
    relayout(first);
  }
  // Views far away go; their sections keep the heights they measured.
  const double keepFrom = visible.top() - 3 * reach;
  const double keepTo = visible.bottom() + 3 * reach;
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (!views_[i] || (placed_[i].bottom >= keepFrom && placed_[i].top <= keepTo)) continue;
    delete views_[i];
    views_[i] = nullptr;
  }
}

// Places the sections from `from` on, each starting at the bottom of the one before, so the places
// before `from` must be valid. Real views also replace estimated heights with their own here.
void MarkdownSectionsView::relayout(std::size_t from) {
  from = std::min(from, placed_.size());
  // This view paints only quote bars and the notes' rule and label; the sections' views repaint
  // themselves where they move or change. Its own paint from `from` on is repainted where it was
  // and where it now is.
  double ownBottom = 0;
  // Read before the resize and the loop below discard the old places.
  for (std::size_t i = from; i < placed_.size(); ++i)
    if (placed_[i].paints) ownBottom = std::max(ownBottom, placed_[i].bottom);
  placed_.resize(views_.size());
  double y = from > 0 ? placed_[from - 1].bottom : 0;
  // Each place stores the greatest right edge up to and including itself, so a partial layout can
  // go on from its predecessor without scanning the earlier ones.
  double right = from > 0 ? placed_[from - 1].right : plan_.width;
  for (std::size_t i = from; i < views_.size(); ++i) {
    const Section& section = plan_.sections[i];
    QWidget* view = views_[i];
    const QSize hint = view ? view->sizeHint()
                            : QSize(static_cast<int>(std::ceil(section.width)),
                                    static_cast<int>(std::round(heights_[i].value)));
    if (view) heights_[i] = {.value = static_cast<double>(hint.height()), .measured = true};
    const double ownWidth = section.leading + hint.width();
    // Puts the section's reading centre on the middle of the column: in a plan 700 wide, a centre
    // at 300 gives an `x` of 50.
    const double x = std::round(plan_.width / 2 - plan_.readingCenter(section, ownWidth));
    const QRect rect(static_cast<int>(x + section.leading),
                     static_cast<int>(std::round(y + section.top)), hint.width(), hint.height());
    if (view && view->geometry() != rect) view->setGeometry(rect);
    // Taken from the rounded rectangle, so fractions do not build up down the stack: with `y` 200,
    // a `top` of 12 and a height of 50, the view starts at 212 and the next section at 262.
    const double bottom = rect.y() + hint.height();
    right = std::max(right, x + ownWidth);
    const bool paints = !section.bars.empty() || section.notesRule || section.noteLabel;
    if (paints) ownBottom = std::max(ownBottom, bottom);
    placed_[i] = {.x = x, .top = y, .bottom = bottom, .right = right, .paints = paints};
    y = bottom;
  }
  const QSize size(static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(y)));
  // Covers the larger of content and widget, so the area beside and below the text belongs to it
  // too, and lies beneath the sections' views.
  whitespace_->setGeometry(0, 0, std::max(size.width(), width()),
                           std::max(size.height(), height()));
  whitespace_->lower();
  const int changedTop = from > 0 ? static_cast<int>(placed_[from - 1].bottom) : 0;
  if (size != size_) {
    size_ = size;
    updateGeometry();
  }
  // If the first changed section starts at 400 and the lowest one with bars, rule or label ends at
  // 650, the strip between them is repainted. Without such sections nothing is.
  const int reach = static_cast<int>(std::ceil(ownBottom));
  if (reach > changedTop)
    QWidget::update(0, changedTop, std::max(width(), size_.width()), reach - changedTop);
}

// The rectangle includes the leading and the space above the view. A section without a view uses
// its planned width, and an index past the end throws.
QRect MarkdownSectionsView::sectionRect(std::size_t section) const {
  const Placed& placed = placed_.at(section);
  const double width = views_[section] ? views_[section]->width() : plan_.sections[section].width;
  return QRectF(placed.x, placed.top, width + plan_.sections[section].leading,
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
  // During a refresh `views_` can be shorter than `placed_`, hence the limit. The search is only a
  // first guess: the loop steps back to the view itself, or to 0, which places the whole stack
  // again.
  index = std::min(index, views_.size());
  while (index > 0 && (index >= views_.size() || views_[index] != view)) --index;
  relayout(index);
}

void MarkdownSectionsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the whitespace layer follows the widget's size; the sections keep to the width of the
  // frame.
  whitespace_->setGeometry(0, 0, std::max(size_.width(), width()),
                           std::max(size_.height(), height()));
}

void MarkdownSectionsView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRectF dirty = event->rect();
  const QColor rule = ApplicationLook::shared().color(Palette::Role::rule);
  const QColor secondary = ApplicationLook::shared().color(Palette::Role::secondary);
  std::optional<QFont> labelFont;
  // Skips the sections that end above the dirty area: with bottoms 100, 250 and 400 and a dirty
  // top of 260, painting starts at index 2. This relies on the bottoms ascending.
  const auto first =
      std::lower_bound(placed_.begin(), placed_.end(), dirty.top(),
                       [](const Placed& placed, double top) { return placed.bottom < top; });
  for (auto i = static_cast<std::size_t>(first - placed_.begin()); i < placed_.size(); ++i) {
    const Section& section = plan_.sections[i];
    const Placed& placed = placed_[i];
    if (placed.top > dirty.bottom()) break;
    if (section.bars.empty() && !section.notesRule && !section.noteLabel) continue;
    for (const QuoteBar& bar : section.bars) {
      // A bar runs from its own `top` to the section's bottom, so one with `top` 0 joins the bar
      // of the section above without a gap.
      painter.fillRect(QRectF(placed.x + bar.x, placed.top + bar.top, plan_.barWidth,
                              placed.bottom - placed.top - bar.top),
                       rule);
    }
    if (section.notesRule) {
      painter.fillRect(QRectF(placed.x, placed.top + section.ruleY, plan_.width, 1), rule);
    }
    if (section.noteLabel) {
      // Made at most once per paint, and only when a label is in the dirty area.
      if (!labelFont) labelFont = Appearance::readingFont(noteLabelSize);
      painter.setFont(*labelFont);
      painter.setPen(secondary);
      // The point given is the text's baseline, so the ascent is added to put the label's top
      // where the section's view begins.
      painter.drawText(
          QPointF(placed.x, placed.top + section.top + QFontMetricsF(*labelFont).ascent()),
          QString::fromStdString(*section.noteLabel));
    }
  }
}

} // namespace quorl
