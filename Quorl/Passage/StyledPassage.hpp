#pragma once

// One passage's text as the views draw it, without the toolkit: UTF-16 characters (passages count
// characters in UTF-16 units, as the text layout does) and attribute runs over them.
//
// Invariants kept here (`StyledPassage::append`, `StyledPassage::update`):
// - The runs cover the text without gaps or empty runs, in order, and two adjacent runs never
//   share one attribute set, so equal texts compare equal whatever edits made them.
// - A run names its attributes by index into the passage's own table, which holds each set once
//   (`intern`), so a long reply holds a few hundred sets (one per link), not one per run; the
//   toolkit makes one format per set.

#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/Palette.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorl {

struct FormulaImage;

// The passage keys: the names the attributes go by where other views read them.
namespace PassageKey {
inline constexpr std::string_view passageBreak = "QuorlPassageBreak";
inline constexpr std::string_view tableRule = "QuorlTableRule";
inline constexpr std::string_view inlineCode = "QuorlInlineCode";
inline constexpr std::string_view footnoteLabel = "QuorlFootnoteLabel";
} // namespace PassageKey

// The attachment character that stands for an image in the text.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';
inline constexpr char16_t kLineSeparator = u'\u2028';
inline constexpr char16_t kNarrowNoBreakSpace = u'\u202F';

// A font as the rules decide it plus the traits the conversion adds on top.
struct PassageFont {
  FontSpec spec;
  bool bold = false;
  bool italic = false;
  bool monospacedDigits = false;

  friend bool operator==(const PassageFont&, const PassageFont&) = default;
};

// A palette role, which follows the appearance, or a fixed colour; either at an alpha.
struct PassageColor {
  Palette::Role role = Palette::Role::ink;
  std::optional<RGB> fixed;
  double alpha = 1;

  static PassageColor of(Palette::Role role, double alpha = 1) {
    return {role, std::nullopt, alpha};
  }
  static PassageColor rgb(RGB color, double alpha = 1) {
    return {Palette::Role::ink, color, alpha};
  }
  PassageColor withAlpha(double value) const {
    PassageColor copy = *this;
    copy.alpha = value;
    return copy;
  }
  // The colour drawn in the appearance `dark` with `palette`.
  RGB resolved(const Palette& palette, bool dark) const {
    return fixed ? *fixed : palette[role].resolved(dark);
  }

  friend bool operator==(const PassageColor&, const PassageColor&) = default;
};

enum class TextAlignment { natural, left, center, right };

struct TabStop {
  double location = 0;
  TextAlignment alignment = TextAlignment::left;

  friend bool operator==(const TabStop&, const TabStop&) = default;
};

// Applies to whole paragraphs (text between line feeds); the style of a paragraph is the one at
// its first character.
struct ParagraphStyle {
  double lineSpacing = 0;
  double firstLineHeadIndent = 0;
  double headIndent = 0;
  // Below the paragraph.
  double paragraphSpacing = 0;
  TextAlignment alignment = TextAlignment::natural;
  std::vector<TabStop> tabStops;

  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct PassageAttributes {
  PassageFont font;
  PassageColor foreground;
  ParagraphStyle paragraph;
  // Points added after the character.
  double kern = 0;
  SharedText link;
  bool underline = false;
  std::optional<PassageColor> underlineColor;
  bool strikethrough = false;
  // Points the glyphs are raised.
  double baselineOffset = 0;
  // Behind the glyphs, as a search highlight paints.
  std::optional<PassageColor> background;
  // Set on the attachment character.
  std::shared_ptr<const FormulaImage> attachment;

  // The passage keys.
  SharedText passageBreak;
  std::optional<double> tableRule;
  std::optional<PassageColor> inlineCode;
  SharedText footnoteLabel;

  friend bool operator==(const PassageAttributes&, const PassageAttributes&) = default;
};

// Equal sets hash equal.
std::size_t hashValue(const PassageAttributes& attributes);

class StyledPassage {
 public:
  struct Run {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t attributes = 0; // index into `attributeTable()`

    std::uint32_t length() const { return end - begin; }
    friend bool operator==(const Run&, const Run&) = default;
  };

  const std::u16string& text() const { return text_; }
  std::size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<PassageAttributes>& attributeTable() const { return table_; }
  const PassageAttributes& attributes(const Run& run) const { return table_[run.attributes]; }
  // The run holding character `index` (< length()).
  const Run& runAt(std::size_t index) const;
  const PassageAttributes& attributesAt(std::size_t index) const {
    return attributes(runAt(index));
  }

  void reserve(std::size_t characters, std::size_t runs);
  void append(std::u16string_view text, const PassageAttributes& attributes);
  // Appends UTF-8 text, converted on the way.
  void appendUTF8(std::string_view text, const PassageAttributes& attributes);
  void append(const StyledPassage& other);
  // Rewrites the attributes over [begin, end) run by run (end is clipped to the length).
  void update(std::size_t begin, std::size_t end,
              const std::function<void(PassageAttributes&)>& change);
  // The kern of the last character.
  void setLastKern(double kern);
  // Whether the first `length()` characters and their attributes of `longer` are this passage's.
  bool isPrefixOf(const StyledPassage& longer) const;
  // How many characters from the start both passages hold alike, attributes included.
  std::size_t sharedPrefix(const StyledPassage& other) const;
  // The characters and attributes from `begin` to the end.
  StyledPassage tail(std::size_t begin) const;

  // The plain text a copy of [range) writes: a "QuorlPassageBreak" run's value once per character,
  // a footnote label as "[^label]", a formula image as its source.
  std::string copiedText(UTF16Range range) const;

  // Whether some formula of the text was not typeset yet: convert it again when images arrive.
  bool awaitsFormulas() const { return awaitsFormulas_; }
  void setAwaitsFormulas(bool awaits) { awaitsFormulas_ = awaits; }

  // Characters and, run by run, the attributes.
  bool operator==(const StyledPassage& other) const;

 private:
  std::uint32_t intern(const PassageAttributes& attributes);
  void pushRun(std::size_t length, std::uint32_t attributes);

  std::u16string text_;
  std::vector<Run> runs_;
  std::vector<PassageAttributes> table_;
  // The table's entries by the hash of their attributes, made once the table holds
  // `kLinearTable` sets; a smaller table is searched in order.
  static constexpr std::size_t kLinearTable = 16;
  std::unordered_multimap<std::size_t, std::uint32_t> index_;
  bool awaitsFormulas_ = false;
};

} // namespace quorl
