#include "Quorl/Passage/Widgets/PassageLayout.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/Widgets/FormulaArt.hpp"
#include "Quorl/Passage/Widgets/PassageFormats.hpp"

#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// The width a line without wrapping may take.
constexpr double kUnlimited = 1e7;

Qt::Alignment qtAlignment(TextAlignment alignment) {
  switch (alignment) {
  case TextAlignment::natural:
    return Qt::AlignLeading;
  case TextAlignment::left:
    return Qt::AlignLeft;
  case TextAlignment::center:
    return Qt::AlignHCenter;
  case TextAlignment::right:
    return Qt::AlignRight;
  }
  return Qt::AlignLeading;
}

QTextOption::TabType qtTab(TextAlignment alignment) {
  switch (alignment) {
  case TextAlignment::center:
    return QTextOption::CenterTab;
  case TextAlignment::right:
    return QTextOption::RightTab;
  default:
    return QTextOption::LeftTab;
  }
}

} // namespace

// How many paragraphs keep their Qt layout, and how many characters they may hold together: a
// screen's worth and more, so a paint after a layout, a repaint or a fade shapes nothing again.
constexpr std::size_t kShapedParagraphs = 96;
constexpr std::size_t kShapedCharacters = 16 * 1024;
// A paragraph longer than this keeps no glyphs past a layout or a paint: a screen of it is shaped
// again when drawn.
constexpr std::size_t kGlyphCharacters = 4 * 1024;
// How many lines of long paragraphs keep their own layout: a few screens.
constexpr std::size_t kSlices = 256;

// Where `place` put one line.
struct LinePlace {
  std::uint32_t start = 0; // in the paragraph
  std::uint32_t length = 0;
  float x = 0;
  float y = 0;
  float width = 0; // the width it was laid out in
  float height = 0;
  float natural = 0; // the width its text takes
};

struct PassageLayout::Paragraph {
  std::size_t begin = 0;
  std::size_t end = 0; // the line feed, or the text's end
  ParagraphStyle style;
  bool styled = false;
  std::vector<std::size_t> attachments;
  std::vector<LinePlace> lines;
  std::unique_ptr<QTextLayout> layout; // while shaped
  bool prepared = false;               // the layout has its text and formats
  std::uint32_t pen = 0;               // the attribute set drawing its unformatted characters
  // Drawn and measured a line at a time (`slice`), as a long paragraph is: a paragraph placed
  // from its last line on has no layout of the whole.
  bool sliced = false;
  // The paragraph grew at its end since it was placed `grownWidth` wide: placed again at that
  // width, it keeps its lines but the last and is laid out from the last on.
  bool grew = false;
  double grownWidth = 0;
  double lastTop = 0; // where the last line stands, unrounded
  std::optional<double> laidWidth;
  double top = 0;
  double height = 0;
  double widest = 0;
};

PassageLayout::PassageLayout() : palette_(Appearance::look().palette().get()) {}

PassageLayout::~PassageLayout() = default;

void PassageLayout::setPassage(StyledPassage passage) {
  passage_ = std::move(passage);
  formats_.clear();
  shaped_.clear();
  shapedCharacters_ = 0;
  slices_.clear();
  paragraphs_.clear();
  rebuildFrom(0);
}

void PassageLayout::append(const StyledPassage& tail) {
  if (tail.empty()) return;
  passage_.append(tail);
  if (paragraphs_.empty()) {
    rebuildFrom(0);
    return;
  }
  Paragraph& last = *paragraphs_.back();
  // A streamed paragraph grows a few words at a time: its lines before its last stand as they
  // are, and only the rest is laid out again (`place`). Formula images change line heights, so a
  // paragraph with any is laid out whole.
  const bool grows =
      tail.text().find(u'\n') == std::u16string::npos && wraps_ && last.laidWidth &&
      last.lines.size() >= 2 && last.attachments.empty() &&
      std::none_of(tail.runs().begin(), tail.runs().end(), [&](const StyledPassage::Run& run) {
        return tail.attributes(run).attachment != nullptr;
      });
  if (!grows) {
    rebuildFrom(paragraphs_.size() - 1);
    return;
  }
  forget(last);
  last.grew = true;
  last.grownWidth = *last.laidWidth;
  last.laidWidth.reset();
  last.end = passage_.text().size();
  laidWidth_.reset();
  naturalWidth_.reset();
}

void PassageLayout::restyle(StyledPassage passage) {
  passage_ = std::move(passage);
  formats_.clear();
  slices_.clear();
  for (auto& paragraph : paragraphs_) {
    paragraph->prepared = false;
    paragraph->styled = false;
    paragraph->laidWidth.reset();
    // Other attributes may break the kept lines otherwise.
    paragraph->grew = false;
  }
  laidWidth_.reset();
  naturalWidth_.reset();
}

void PassageLayout::setColors(const Palette& palette, bool dark) {
  if (palette == palette_ && dark == dark_) return;
  palette_ = palette;
  dark_ = dark;
  formats_.clear();
  slices_.clear();
  // Colours change no line: the formats are set again, the lines stay where they are.
  for (auto& paragraph : paragraphs_) paragraph->prepared = false;
}

void PassageLayout::setWraps(bool wraps) {
  if (wraps == wraps_) return;
  wraps_ = wraps;
  slices_.clear();
  for (auto& paragraph : paragraphs_) {
    paragraph->laidWidth.reset();
    paragraph->prepared = false;
    paragraph->grew = false;
  }
  laidWidth_.reset();
}

void PassageLayout::rebuildFrom(std::size_t index) {
  const std::size_t from = index < paragraphs_.size() ? paragraphs_[index]->begin : 0;
  for (std::size_t i = index; i < paragraphs_.size(); ++i) {
    forget(*paragraphs_[i]);
    dropSlices(*paragraphs_[i]);
  }
  paragraphs_.resize(std::min(index, paragraphs_.size()));
  const std::u16string& text = passage_.text();
  std::size_t begin = from;
  while (true) {
    const std::size_t feed = text.find(u'\n', begin);
    auto paragraph = std::make_unique<Paragraph>();
    paragraph->begin = begin;
    paragraph->end = feed == std::u16string::npos ? text.size() : feed;
    paragraphs_.push_back(std::move(paragraph));
    if (feed == std::u16string::npos) break;
    begin = feed + 1;
  }
  laidWidth_.reset();
  naturalWidth_.reset();
}

QColor PassageLayout::color(const PassageColor& color) const {
  return passageColor(color, palette_, dark_);
}

const PassageFormats::Formats& PassageLayout::format(std::uint32_t index) const {
  if (formats_.size() < passage_.attributeTable().size()) {
    formats_.resize(passage_.attributeTable().size());
  }
  std::optional<PassageFormats::Formats>& cached = formats_[index];
  if (!cached) {
    cached = PassageFormats::shared().format(passage_.attributeTable()[index], palette_, dark_);
  }
  return *cached;
}

void PassageLayout::forget(Paragraph& paragraph) const {
  if (!paragraph.layout) return;
  paragraph.layout.reset();
  paragraph.prepared = false;
  shapedCharacters_ -= paragraph.end - paragraph.begin;
  std::erase(shaped_, &paragraph);
}

void PassageLayout::prepare(Paragraph& paragraph) const {
  if (!paragraph.layout) {
    const std::size_t length = paragraph.end - paragraph.begin;
    while (!shaped_.empty() && (shaped_.size() >= kShapedParagraphs ||
                                shapedCharacters_ + length > kShapedCharacters)) {
      forget(*shaped_.front());
    }
    paragraph.layout = std::make_unique<QTextLayout>();
    shaped_.push_back(&paragraph);
    shapedCharacters_ += length;
  } else if (shaped_.back() != &paragraph) {
    std::erase(shaped_, &paragraph);
    shaped_.push_back(&paragraph);
  }
  if (paragraph.prepared) return;
  styled(paragraph);
  paragraph.attachments.clear();
  dropSlices(paragraph);
  paragraph.pen =
      fill(*paragraph.layout, paragraph, paragraph.begin, paragraph.end, &paragraph.attachments);
  // A short paragraph keeps its glyphs from the layout for the paints after it; a long one's
  // would weigh too much, and its lines are drawn and measured one by one (`slice`).
  paragraph.layout->setCacheEnabled(!isLong(paragraph));
  paragraph.prepared = true;
}

std::vector<PassageLayout::QtParagraph> PassageLayout::qtParagraphs() const {
  std::vector<QtParagraph> all;
  for (const std::unique_ptr<Paragraph>& paragraph : paragraphs_) {
    styled(*paragraph);
    QTextLayout layout;
    const std::uint32_t pen = fill(layout, *paragraph, paragraph->begin, paragraph->end, nullptr);
    const auto& table = passage_.attributeTable();
    all.push_back({layout.text(), layout.font(), layout.textOption(), layout.formats(),
                   pen < table.size() ? color(table[pen].foreground) : QColor()});
  }
  return all;
}

const ParagraphStyle& PassageLayout::styled(Paragraph& paragraph) const {
  // The style at the paragraph's first character, or at its line feed when it is empty.
  if (!paragraph.styled) {
    const std::u16string& text = passage_.text();
    paragraph.style =
        text.empty() ? ParagraphStyle()
                     : passage_.attributesAt(std::min(paragraph.begin, text.size() - 1)).paragraph;
    paragraph.styled = true;
  }
  return paragraph.style;
}

bool PassageLayout::isPlain(const PassageAttributes& a) {
  return !a.attachment && a.kern == 0 && !a.underline && !a.strikethrough &&
         a.baselineOffset == 0 && !a.background && !a.link;
}

bool PassageLayout::looksAlike(const PassageAttributes& a, const PassageAttributes& b) {
  // What `PassageFormats::format` reads; an attachment is never merged, each has its own width.
  return !a.attachment && !b.attachment && a.font == b.font && a.foreground == b.foreground &&
         a.kern == b.kern && a.link == b.link && a.underline == b.underline &&
         a.underlineColor == b.underlineColor && a.strikethrough == b.strikethrough &&
         a.baselineOffset == b.baselineOffset && a.background == b.background;
}

const QFont& PassageLayout::face(const PassageFont& font) const {
  return PassageFormats::shared().face(font);
}

bool PassageLayout::isLong(const Paragraph& paragraph) {
  return paragraph.sliced || paragraph.end - paragraph.begin > kGlyphCharacters;
}

std::uint32_t PassageLayout::fill(QTextLayout& layout, const Paragraph& paragraph, std::size_t from,
                                  std::size_t to, std::vector<std::size_t>* attachments) const {
  const std::u16string& text = passage_.text();
  QString qtText(reinterpret_cast<const QChar*>(text.data() + from),
                 static_cast<qsizetype>(to - from));
  QList<QTextLayout::FormatRange> ranges;
  const std::size_t first = std::min(paragraph.begin, text.empty() ? 0 : text.size() - 1);
  std::uint32_t bare = text.empty() ? 0 : passage_.runAt(first).attributes;
  QFont base = text.empty() ? QFont() : face(passage_.attributeTable()[bare].font);
  if (to > from) {
    const auto& runs = passage_.runs();
    const auto r0 = static_cast<std::size_t>(&passage_.runAt(from) - runs.data());
    std::size_t r1 = r0;
    while (r1 < runs.size() && runs[r1].begin < to) ++r1;
    // The characters of one plain look go in with its font alone and no format, drawn in the
    // painter's pen (`draw` sets it to that look's colour): Qt then resolves no format and makes
    // no font for their items. The look holding the most characters is chosen.
    std::vector<std::pair<std::uint32_t, std::size_t>>& lengths = lookLengths_;
    lengths.clear();
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t length =
          std::min<std::size_t>(runs[r].end, to) - std::max<std::size_t>(runs[r].begin, from);
      const auto same = std::find_if(lengths.begin(), lengths.end(), [&](const auto& seen) {
        return seen.first == runs[r].attributes;
      });
      if (same == lengths.end()) {
        lengths.emplace_back(runs[r].attributes, length);
      } else {
        same->second += length;
      }
    }
    std::size_t most = 0;
    bool anyBare = false;
    for (const auto& [index, length] : lengths) {
      const PassageAttributes& look = passage_.attributeTable()[index];
      if (!isPlain(look)) continue;
      std::size_t alike = 0;
      for (const auto& [other, otherLength] : lengths) {
        if (other == index || looksAlike(look, passage_.attributeTable()[other]))
          alike += otherLength;
      }
      if (alike > most) {
        most = alike;
        bare = index;
        anyBare = true;
      }
    }
    if (anyBare) base = face(passage_.attributeTable()[bare].font);
    const StyledPassage::Run* previous = nullptr;
    for (std::size_t r = r0; r < r1; ++r) {
      const StyledPassage::Run& run = runs[r];
      const std::size_t begin = std::max<std::size_t>(run.begin, from);
      const std::size_t end = std::min<std::size_t>(run.end, to);
      const PassageAttributes& look = passage_.attributes(run);
      if (look.attachment) {
        for (std::size_t i = begin; i < end; ++i) {
          if (attachments) attachments->push_back(i);
          qtText[static_cast<qsizetype>(i - from)] = QChar(kAttachmentStandIn);
        }
      }
      if (anyBare && looksAlike(look, passage_.attributeTable()[bare])) {
        previous = nullptr;
        continue;
      }
      // Runs apart only in what Qt never draws share one range: fewer items to shape.
      if (previous && looksAlike(passage_.attributes(*previous), look)) {
        ranges.back().length += static_cast<int>(end - begin);
        continue;
      }
      const PassageFormats::Formats& formats = format(run.attributes);
      ranges.append(QTextLayout::FormatRange{static_cast<int>(begin - from),
                                             static_cast<int>(end - begin),
                                             formats.leanFits(base) ? formats.lean : formats.full});
      previous = &run;
    }
  }

  QTextOption option(qtAlignment(paragraph.style.alignment));
  option.setWrapMode(wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  if (from != paragraph.begin) {
    // A piece of a paragraph runs in the paragraph's direction, not its own first letter's.
    const QStringView whole(reinterpret_cast<const QChar*>(text.data() + paragraph.begin),
                            static_cast<qsizetype>(paragraph.end - paragraph.begin));
    option.setTextDirection(whole.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  }
  if (!paragraph.style.tabStops.empty()) {
    QList<QTextOption::Tab> tabs;
    for (const TabStop& stop : paragraph.style.tabStops) {
      tabs.append(QTextOption::Tab(stop.location, qtTab(stop.alignment)));
    }
    option.setTabs(tabs);
  }
  layout.setText(qtText);
  layout.setFont(base);
  layout.setTextOption(option);
  layout.setFormats(ranges);
  return bare;
}

const PassageLayout::Slice& PassageLayout::slice(Paragraph& paragraph, std::size_t line) const {
  for (auto it = slices_.begin(); it != slices_.end(); ++it) {
    if (it->paragraph != &paragraph || it->line != line) continue;
    std::rotate(it, it + 1, slices_.end());
    return slices_.back();
  }
  if (slices_.size() >= kSlices) slices_.erase(slices_.begin());
  const LinePlace& place = paragraph.lines[line];
  styled(paragraph);
  auto layout = std::make_unique<QTextLayout>();
  const std::size_t from = paragraph.begin + place.start;
  // A line followed by another keeps the next character after it, so it ends as it did in the
  // whole paragraph (its trailing spaces undrawn) rather than as a paragraph's last line.
  const bool last = line + 1 == paragraph.lines.size();
  const std::uint32_t pen =
      fill(*layout, paragraph, from, from + place.length + (last ? 0 : 1), nullptr);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine only = layout->createLine();
  // The characters the whole paragraph's layout put on this line, aligned in its width.
  only.setNumColumns(static_cast<int>(place.length), place.width);
  only.setPosition(QPointF(place.x, place.y));
  layout->endLayout();
  slices_.push_back(Slice{&paragraph, line, std::move(layout), pen});
  return slices_.back();
}

void PassageLayout::dropSlices(const Paragraph& paragraph) const {
  if (!isLong(paragraph)) return;
  std::erase_if(slices_, [&](const Slice& slice) { return slice.paragraph == &paragraph; });
}

std::pair<std::size_t, std::size_t> PassageLayout::linesBetween(const Paragraph& paragraph,
                                                                double top, double bottom) {
  const auto& lines = paragraph.lines;
  const auto first = std::partition_point(lines.begin(), lines.end(), [&](const LinePlace& line) {
    return line.y + line.height < top;
  });
  const auto last = std::partition_point(first, lines.end(),
                                         [&](const LinePlace& line) { return line.y <= bottom; });
  return {static_cast<std::size_t>(first - lines.begin()),
          static_cast<std::size_t>(last - lines.begin())};
}

QTextLayout& PassageLayout::shaped(Paragraph& paragraph) const {
  const bool had = paragraph.layout && paragraph.prepared;
  prepare(paragraph);
  QTextLayout& layout = *paragraph.layout;
  if (had && layout.lineCount() == static_cast<int>(paragraph.lines.size())) return layout;
  // The same text in the same widths breaks into the same lines.
  layout.beginLayout();
  for (const LinePlace& place : paragraph.lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(place.width);
    line.setPosition(QPointF(place.x, place.y));
  }
  layout.endLayout();
  return layout;
}

bool PassageLayout::placeGrown(Paragraph& paragraph, double width) const {
  if (!paragraph.grew || paragraph.grownWidth != width || paragraph.lines.size() < 2) return false;
  // The last line's top is known exactly: the lines are laid out again from it.
  const std::size_t from = paragraph.lines.size() - 1;
  const ParagraphStyle& style = styled(paragraph);
  const std::size_t start = paragraph.lines[from].start;
  std::erase_if(slices_, [&](const Slice& slice) {
    return slice.paragraph == &paragraph && slice.line >= from;
  });
  paragraph.lines.resize(from);
  // The lines from `from` on, laid out alone: they break as they would in the whole paragraph,
  // as a long paragraph's lines are drawn one by one.
  QTextLayout layout;
  fill(layout, paragraph, paragraph.begin + start, paragraph.end, nullptr);
  double y = paragraph.lastTop;
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    const double indent = style.headIndent;
    const double lineWidth = std::max(1.0, width - indent);
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(indent, y));
    const auto lineBegin = start + static_cast<std::size_t>(line.textStart());
    paragraph.lines.push_back(LinePlace{
        static_cast<std::uint32_t>(lineBegin), static_cast<std::uint32_t>(line.textLength()),
        static_cast<float>(indent), static_cast<float>(y), static_cast<float>(lineWidth),
        static_cast<float>(line.height()), static_cast<float>(line.naturalTextWidth())});
    paragraph.lastTop = y;
    ++linesLaidOut_;
    y += line.height() + style.lineSpacing;
  }
  layout.endLayout();
  paragraph.widest = 0;
  for (const LinePlace& line : paragraph.lines) {
    paragraph.widest = std::max(paragraph.widest, static_cast<double>(line.x + line.natural));
  }
  paragraph.height = y - paragraph.top;
  paragraph.sliced = true;
  paragraph.grew = false;
  paragraph.laidWidth = width;
  return true;
}

void PassageLayout::place(double width) {
  double y = 0;
  double widest = 0;
  for (auto& owned : paragraphs_) {
    Paragraph& paragraph = *owned;
    if (paragraph.laidWidth == width && paragraph.top == y) {
      y += paragraph.height;
      widest = std::max(widest, paragraph.widest);
      continue;
    }
    // Only the last paragraph grows, and it is laid out last: nothing follows it.
    if (paragraph.top == y && &owned == &paragraphs_.back() && placeGrown(paragraph, width)) {
      y += paragraph.height;
      widest = std::max(widest, paragraph.widest);
      continue;
    }
    paragraph.grew = false;
    // While still marked sliced, so that a short paragraph placed from its last line drops its
    // slices too.
    dropSlices(paragraph);
    paragraph.sliced = false;
    prepare(paragraph);
    const ParagraphStyle& style = paragraph.style;
    paragraph.top = y;
    paragraph.widest = 0;
    paragraph.lines.clear();
    QTextLayout& layout = *paragraph.layout;
    layout.beginLayout();
    std::size_t nextImage = 0;
    for (bool first = true;; first = false) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      const double indent = first ? style.firstLineHeadIndent : style.headIndent;
      const double lineWidth = std::max(1.0, width - indent);
      line.setLineWidth(lineWidth);
      // An image taller than the text makes room above and below the line for itself.
      double above = 0;
      double below = 0;
      const auto lineBegin = static_cast<std::size_t>(line.textStart());
      const auto lineEnd = lineBegin + static_cast<std::size_t>(line.textLength());
      // The attachments are in text order: each line looks only at its own.
      for (; nextImage < paragraph.attachments.size() &&
             paragraph.attachments[nextImage] - paragraph.begin < lineEnd;
           ++nextImage) {
        const std::size_t at = paragraph.attachments[nextImage];
        if (at - paragraph.begin < lineBegin) continue;
        const FormulaImage& image = *passage_.attributesAt(at).attachment;
        above = std::max(above, image.height - image.descent - line.ascent());
        below = std::max(below, image.descent - line.descent());
      }
      line.setPosition(QPointF(indent, y + above));
      paragraph.lines.push_back(LinePlace{
          static_cast<std::uint32_t>(lineBegin), static_cast<std::uint32_t>(lineEnd - lineBegin),
          static_cast<float>(indent), static_cast<float>(y + above), static_cast<float>(lineWidth),
          static_cast<float>(line.height()), static_cast<float>(line.naturalTextWidth())});
      paragraph.lastTop = y + above;
      ++linesLaidOut_;
      y += above + line.height() + below + style.lineSpacing;
      paragraph.widest = std::max(paragraph.widest, indent + line.naturalTextWidth());
    }
    layout.endLayout();
    if (&owned != &paragraphs_.back()) y += style.paragraphSpacing;
    paragraph.height = y - paragraph.top;
    paragraph.laidWidth = width;
    widest = std::max(widest, paragraph.widest);
  }
  // The line spacing after the passage's last line belongs to no gap: the space below a passage is
  // the gap in front of the next block, as it is between the blocks of one text.
  if (!paragraphs_.empty() && !paragraphs_.back()->lines.empty())
    y = std::max(0.0, y - paragraphs_.back()->style.lineSpacing);
  size_ = QSizeF(widest, y);
}

QSizeF PassageLayout::layout(double width) {
  if (!wraps_) width = naturalWidth();
  if (laidWidth_ != width) {
    place(width);
    laidWidth_ = width;
  }
  return size_;
}

double PassageLayout::naturalWidth() {
  if (naturalWidth_) return *naturalWidth_;
  // Unwrapped, every line is as wide as its text: measured at a width nothing reaches.
  const bool wrapped = wraps_;
  if (wrapped) {
    wraps_ = false;
    for (auto& paragraph : paragraphs_) paragraph->prepared = false;
    for (auto& paragraph : paragraphs_) paragraph->laidWidth.reset();
  }
  place(kUnlimited);
  naturalWidth_ = std::ceil(size_.width());
  if (wrapped) {
    wraps_ = true;
    for (auto& paragraph : paragraphs_) paragraph->prepared = false;
  }
  for (auto& paragraph : paragraphs_) paragraph->laidWidth.reset();
  laidWidth_.reset();
  return *naturalWidth_;
}

void PassageLayout::eachLine(
    Paragraph& paragraph, std::pair<std::size_t, std::size_t> lines,
    const std::function<bool(const QTextLayout&, const QTextLine&, std::size_t)>& each) const {
  if (!isLong(paragraph)) {
    const QTextLayout& layout = shaped(paragraph);
    const auto count = static_cast<std::size_t>(layout.lineCount());
    for (std::size_t i = lines.first; i < std::min(lines.second, count); ++i) {
      if (!each(layout, layout.lineAt(static_cast<int>(i)), 0)) return;
    }
    return;
  }
  for (std::size_t i = lines.first; i < std::min(lines.second, paragraph.lines.size()); ++i) {
    const QTextLayout& layout = *slice(paragraph, i).layout;
    if (!each(layout, layout.lineAt(0), paragraph.lines[i].start)) return;
  }
}

void PassageLayout::draw(QPainter& painter, const QRectF& clip,
                         const std::vector<Overlay>& overlays) const {
  const QPen pen = painter.pen();
  for (const auto& owned : paragraphs_) {
    Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || paragraph.top > clip.bottom() ||
        paragraph.top + paragraph.height < clip.top()) {
      continue;
    }
    // Draws `layout`, whose first character is the paragraph's `offset`, its characters without a
    // format in the colour of the attribute set `plain`.
    const auto drawn = [&](const QTextLayout& layout, std::size_t offset, std::uint32_t plain) {
      const std::size_t begin = paragraph.begin + offset;
      const std::size_t end = begin + static_cast<std::size_t>(layout.text().size());
      QList<QTextLayout::FormatRange> selections;
      for (const Overlay& overlay : overlays) {
        const std::size_t from = std::max(overlay.range.location, begin);
        const std::size_t to = std::min(overlay.range.location + overlay.range.length, end);
        if (from >= to) continue;
        selections.append(QTextLayout::FormatRange{static_cast<int>(from - begin),
                                                   static_cast<int>(to - from), overlay.format});
      }
      if (plain < passage_.attributeTable().size()) {
        // Paragraphs mostly share their colour: the pen is made again only for another.
        const QColor ink = color(passage_.attributeTable()[plain].foreground);
        if (painter.pen().color() != ink || painter.pen().brush().style() != Qt::SolidPattern) {
          painter.setPen(ink);
        }
      }
      layout.draw(&painter, QPointF(0, 0), selections, clip);
    };
    if (isLong(paragraph)) {
      const auto [first, last] = linesBetween(paragraph, clip.top(), clip.bottom());
      for (std::size_t i = first; i < last; ++i) {
        const Slice& line = slice(paragraph, i);
        drawn(*line.layout, paragraph.lines[i].start, line.pen);
      }
    } else {
      drawn(shaped(paragraph), 0, paragraph.pen);
    }

    for (std::size_t at : paragraph.attachments) {
      const FormulaImage& image = *passage_.attributesAt(at).attachment;
      if (!image.art) continue;
      const std::size_t local = at - paragraph.begin;
      const auto place = std::partition_point(
          paragraph.lines.begin(), paragraph.lines.end(),
          [&](const LinePlace& line) { return line.start + line.length <= local; });
      if (place == paragraph.lines.end() || place->y > clip.bottom() ||
          place->y + place->height < clip.top()) {
        continue;
      }
      const auto index = static_cast<std::size_t>(place - paragraph.lines.begin());
      eachLine(paragraph, {index, index + 1},
               [&](const QTextLayout&, const QTextLine& line, std::size_t offset) {
                 const double baseline = line.y() + line.ascent();
                 const QRectF rect(line.cursorToX(static_cast<int>(local - offset)),
                                   baseline - (image.height - image.descent), image.width,
                                   image.height);
                 if (rect.intersects(clip)) image.art->draw(painter, rect);
                 return true;
               });
    }
  }
  painter.setPen(pen);
}

std::vector<PassageLayout::Span> PassageLayout::spans(UTF16Range range) const {
  std::vector<Span> found;
  const std::size_t end = range.location + range.length;
  for (const auto& owned : paragraphs_) {
    Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || paragraph.end < range.location) continue;
    if (paragraph.begin >= end) break;
    // The lines holding the range's characters.
    const auto& lines = paragraph.lines;
    const auto first = std::partition_point(lines.begin(), lines.end(), [&](const LinePlace& line) {
      return paragraph.begin + line.start + line.length <= range.location;
    });
    const auto last = std::partition_point(first, lines.end(), [&](const LinePlace& line) {
      return paragraph.begin + line.start < end;
    });
    eachLine(paragraph,
             {static_cast<std::size_t>(first - lines.begin()),
              static_cast<std::size_t>(last - lines.begin())},
             [&](const QTextLayout&, const QTextLine& line, std::size_t offset) {
               const std::size_t lineBegin =
                   paragraph.begin + offset + static_cast<std::size_t>(line.textStart());
               const std::size_t lineEnd = lineBegin + static_cast<std::size_t>(line.textLength());
               const std::size_t from = std::max(range.location, lineBegin);
               const std::size_t to = std::min(end, lineEnd);
               if (from >= to) return true;
               const std::size_t shift = paragraph.begin + offset;
               const double x1 = line.cursorToX(static_cast<int>(from - shift));
               const double x2 = line.cursorToX(static_cast<int>(to - shift));
               found.push_back(
                   Span{QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()),
                        line.y() + line.ascent()});
               return true;
             });
  }
  return found;
}

void PassageLayout::forEachLine(
    double top, double bottom, const std::function<void(double, double, std::size_t)>& each) const {
  for (const auto& owned : paragraphs_) {
    const Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || paragraph.top + paragraph.height < top) continue;
    if (paragraph.top > bottom) break;
    for (const LinePlace& line : paragraph.lines) {
      if (line.y > bottom || line.y + line.height < top || line.length == 0) continue;
      each(line.y, line.height, paragraph.begin + line.start);
    }
  }
}

std::optional<std::size_t> PassageLayout::characterIndex(QPointF point) const {
  for (const auto& owned : paragraphs_) {
    Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || point.y() < paragraph.top ||
        point.y() >= paragraph.top + paragraph.height) {
      continue;
    }
    std::optional<std::size_t> found;
    eachLine(paragraph, linesBetween(paragraph, point.y(), point.y()),
             [&](const QTextLayout&, const QTextLine& line, std::size_t offset) {
               if (point.y() < line.y() || point.y() >= line.y() + line.height()) return true;
               const int local = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
               if (local < line.textStart() || local >= line.textStart() + line.textLength()) {
                 return false;
               }
               const double x1 = line.cursorToX(local);
               const double x2 = line.cursorToX(local + 1);
               if (point.x() >= std::min(x1, x2) && point.x() < std::max(x1, x2)) {
                 found = paragraph.begin + offset + static_cast<std::size_t>(local);
               }
               return false;
             });
    return found;
  }
  return std::nullopt;
}

std::size_t PassageLayout::insertionIndex(QPointF point) const {
  for (const auto& owned : paragraphs_) {
    Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || point.y() >= paragraph.top + paragraph.height) continue;
    const auto& lines = paragraph.lines;
    const auto below = std::partition_point(lines.begin(), lines.end(), [&](const LinePlace& line) {
      return line.y + line.height <= point.y();
    });
    // One line earlier too: the places are kept in single precision.
    const auto first =
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(below - lines.begin() - 1, 0));
    std::optional<std::size_t> found;
    std::size_t index = first;
    eachLine(paragraph, {first, lines.size()},
             [&](const QTextLayout&, const QTextLine& line, std::size_t offset) {
               const bool last = ++index == lines.size();
               if (point.y() >= line.y() + line.height() && !last) return true;
               const int local =
                   std::clamp(line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters),
                              line.textStart(), line.textStart() + line.textLength());
               found = paragraph.begin + offset + static_cast<std::size_t>(local);
               return false;
             });
    return found ? std::min(*found, passage_.length()) : paragraph.begin;
  }
  return passage_.length();
}

UTF16Range PassageLayout::charactersBetween(double top, double bottom) const {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (const auto& owned : paragraphs_) {
    const Paragraph& paragraph = *owned;
    if (!paragraph.laidWidth || paragraph.top + paragraph.height < top) continue;
    if (paragraph.top > bottom) break;
    for (const LinePlace& line : paragraph.lines) {
      if (line.y > bottom || line.y + line.height < top) continue;
      const std::size_t begin = paragraph.begin + line.start;
      if (!first) first = begin;
      // The line feed after a paragraph's last line belongs to it.
      last = begin + line.length + 1;
    }
  }
  if (!first) return {};
  last = std::min(last, passage_.length());
  return UTF16Range{*first, last - *first};
}

std::optional<double> PassageLayout::lineTop(std::size_t character, double width,
                                             std::size_t linesBefore) const {
  // Paragraphs partition the text, each holding its line feed: the first whose end is not before
  // the character holds it.
  const auto holding =
      std::partition_point(paragraphs_.begin(), paragraphs_.end(),
                           [&](const auto& paragraph) { return paragraph->end < character; });
  if (holding == paragraphs_.end()) {
    if (paragraphs_.empty()) return 0;
    return std::nullopt;
  }
  const Paragraph& paragraph = **holding;
  const std::optional<double> laid =
      paragraph.grew ? std::optional<double>(paragraph.grownWidth) : paragraph.laidWidth;
  // Unwrapped lines are the same at any width.
  if (!laid || (wraps_ && *laid != width)) return std::nullopt;
  const auto& lines = paragraph.lines;
  if (lines.empty()) return paragraph.top;
  const auto line = std::partition_point(lines.begin(), lines.end(), [&](const LinePlace& place) {
    return paragraph.begin + place.start + place.length <= character;
  });
  const std::size_t at = std::min(static_cast<std::size_t>(line - lines.begin()), lines.size() - 1);
  return lines[at - std::min(at, linesBefore)].y;
}

} // namespace quorl
