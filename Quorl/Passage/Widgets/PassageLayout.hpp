#pragma once

// A styled passage set in Qt: one QTextLayout per paragraph (the text between line feeds), whose
// lines this type places itself, so paragraph styles (indents, line and paragraph spacing, tab
// stops, alignment) and formula images keep the passage's own rules. Never markup: the characters
// go in as they are, with one format per attribute set (shared program-wide, `PassageFormats`),
// and none for the characters of a paragraph's most used plain look, which are drawn in the
// painter's pen set to that look's colour.
//
// Invariants kept here (`PassageLayout::append`, `PassageLayout::place`, `PassageLayout::shaped`):
// - `paragraphs_` partitions the text at its line feeds; a paragraph's layout holds its text
//   without the line feed, and a formula's attachment character as a no-break space widened to
//   the image.
// - A laid-out paragraph keeps only its lines' places. Qt's layouts (the shaped text, kilobytes
//   each) are kept for the paragraphs used last, at most `kShapedParagraphs` of them and
//   `kShapedCharacters` between them (one longer paragraph alone), and made again, at the same
//   width and so with the same lines, for those drawn or measured later: a long passage holds a
//   bounded number of them. Only paragraphs up to `kGlyphCharacters` keep their glyphs.
// - A longer paragraph is drawn and hit one line at a time (`slice`): each line its own Qt layout
//   of the same characters, one line long, at its place; the `kSlices` used last are kept, and
//   dropped when the paragraph is laid out or formatted again. Painting a screen of a megabyte
//   line so shapes a screen of text, not the line.
// - Appending rebuilds only the last paragraph and those after it; a layout at the width already
//   laid out is not repeated.

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Passage/StyledPassage.hpp"
#include "Quorl/Passage/Widgets/PassageFormats.hpp"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace quorl {

class PassageLayout {
 public:
  // A stretch of text drawn with other colours than its own: a selection, a highlight, a fade.
  struct Overlay {
    UTF16Range range;
    QTextCharFormat format;
  };
  // The part of one line that a range covers.
  struct Span {
    QRectF rect; // the line's height, the range's glyphs' width
    double baseline = 0;
  };

  PassageLayout();
  ~PassageLayout();
  PassageLayout(const PassageLayout&) = delete;
  PassageLayout& operator=(const PassageLayout&) = delete;

  const StyledPassage& passage() const { return passage_; }
  // A new text: everything is set again.
  void setPassage(StyledPassage passage);
  // The passage grew by `tail` at its end.
  void append(const StyledPassage& tail);
  // The same characters with other attributes.
  void restyle(StyledPassage passage);
  // The colours that palette roles resolve to.
  void setColors(const Palette& palette, bool dark);
  void setWraps(bool wraps);
  bool wraps() const { return wraps_; }

  // Lays the text out `width` points wide (ignored without wrapping) and returns the size it
  // takes: the widest line and the bottom of the last.
  QSizeF layout(double width);
  // The width of the text unwrapped, in whole points.
  double naturalWidth();
  QSizeF size() const { return size_; }

  QColor color(const PassageColor& color) const;
  // What Qt is handed for each paragraph: its text, font, options and format ranges, and the pen
  // its unformatted characters are drawn in. For measuring Qt's own share of the work.
  struct QtParagraph {
    QString text;
    QFont font;
    QTextOption option;
    QList<QTextLayout::FormatRange> formats;
    QColor pen;
  };
  std::vector<QtParagraph> qtParagraphs() const;
  // Draws the lines that meet `clip`, with the overlays painted over their ranges.
  void draw(QPainter& painter, const QRectF& clip, const std::vector<Overlay>& overlays) const;
  // The spans of `range`, line by line.
  std::vector<Span> spans(UTF16Range range) const;
  // Calls `line(top, height, firstCharacter)` for every non-empty line meeting [top, bottom].
  void forEachLine(double top, double bottom,
                   const std::function<void(double, double, std::size_t)>& line) const;
  // The character whose glyph holds `point`, if any.
  std::optional<std::size_t> characterIndex(QPointF point) const;
  // Where a caret put at `point` goes: between the characters of the first line whose bottom lies
  // below the point, the text's end below every line.
  std::size_t insertionIndex(QPointF point) const;
  // The characters whose lines meet [top, bottom].
  UTF16Range charactersBetween(double top, double bottom) const;
  // The top of the line holding `character` (the text's end: its last line), or of the line
  // `linesBefore` above it in its paragraph, as last laid out `width` wide; nothing while that
  // paragraph is laid out at no or another width. A paragraph that grew since keeps its lines.
  std::optional<double> lineTop(std::size_t character, double width,
                                std::size_t linesBefore = 0) const;
  // How many lines were laid out (broken and placed) so far, over every layout of the text.
  std::size_t linesLaidOut() const { return linesLaidOut_; }

 private:
  struct Paragraph;

  // A Qt layout of one line of a long paragraph, alone at the line's place.
  struct Slice {
    const Paragraph* paragraph = nullptr;
    std::size_t line = 0;
    std::unique_ptr<QTextLayout> layout;
    std::uint32_t pen = 0; // as `fill` returned
  };

  void rebuildFrom(std::size_t paragraph);
  const PassageFormats::Formats& format(std::uint32_t attributes) const;
  void prepare(Paragraph& paragraph) const;
  // The paragraph's style, read from the passage once.
  const ParagraphStyle& styled(Paragraph& paragraph) const;
  // Sets `layout` to the paragraph's characters [from, to): text, formats, font and options.
  // Returns the attribute set whose colour draws the characters left without a format.
  std::uint32_t fill(QTextLayout& layout, const Paragraph& paragraph, std::size_t from,
                     std::size_t to, std::vector<std::size_t>* attachments) const;
  void place(double width);
  // Places a paragraph that grew at its end from its last line on; false when it must be laid
  // out whole.
  bool placeGrown(Paragraph& paragraph, double width) const;
  // The paragraph's Qt layout with its lines where `place` put them.
  QTextLayout& shaped(Paragraph& paragraph) const;
  void forget(Paragraph& paragraph) const;
  // Whether characters with `attributes` need no format beyond their font and colour.
  static bool isPlain(const PassageAttributes& attributes);
  // Whether two attribute sets make the same Qt format.
  static bool looksAlike(const PassageAttributes& a, const PassageAttributes& b);
  const QFont& face(const PassageFont& font) const;
  // A long paragraph is drawn and measured a line at a time, each line shaped alone.
  static bool isLong(const Paragraph& paragraph);
  const Slice& slice(Paragraph& paragraph, std::size_t line) const;
  void dropSlices(const Paragraph& paragraph) const;
  // The lines [first, last) of `paragraph` meeting [top, bottom].
  static std::pair<std::size_t, std::size_t> linesBetween(const Paragraph& paragraph, double top,
                                                          double bottom);
  // Calls `each(layout, line, offset)` for the lines [first, last) of `paragraph` until it returns
  // false; `offset` turns the layout's text positions into the paragraph's.
  void eachLine(
      Paragraph& paragraph, std::pair<std::size_t, std::size_t> lines,
      const std::function<bool(const QTextLayout&, const QTextLine&, std::size_t)>& each) const;

  StyledPassage passage_;
  std::vector<std::unique_ptr<Paragraph>> paragraphs_;
  // The formats of the attribute table, filled from the shared ones while laying out.
  mutable std::vector<std::optional<PassageFormats::Formats>> formats_;
  // How many characters each attribute set holds in the paragraph `fill` sets; kept for its memory.
  mutable std::vector<std::pair<std::uint32_t, std::size_t>> lookLengths_;
  // The paragraphs holding a Qt layout, the one used last at the end.
  mutable std::vector<Paragraph*> shaped_;
  mutable std::size_t shapedCharacters_ = 0;
  // The slices used last, the one used last at the end.
  mutable std::vector<Slice> slices_;
  Palette palette_;
  bool dark_ = false;
  bool wraps_ = true;
  std::optional<double> laidWidth_;
  mutable std::size_t linesLaidOut_ = 0;
  std::optional<double> naturalWidth_;
  QSizeF size_;
};

} // namespace quorl
