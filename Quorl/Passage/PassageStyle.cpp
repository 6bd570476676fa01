/*
 * Turns a Markdown block and its inline text into the fonts, spacing, indents and attributed runs
 * of a passage. The constructor settles what holds for the whole block, such as font, colour,
 * indent, hang and marker. attributedText then reads those fields, writes the marker first and
 * appends the inline runs, each with attributes copied from one base. A run ends as a formula
 * image, a footnote label, a line break, inline code or plain text. Paragraph changes for a
 * lead-in come last, since they need the finished length.
 */
#include "Quorl/Passage/PassageStyle.hpp"

#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/MarkdownParse.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr double kInlineCodeAlpha = 0.075;
constexpr double kLinkUnderlineAlpha = 0.4;

bool isBold(const PassageFont& font) {
  return font.bold || font.spec.weight >= FontWeight::semibold;
}

// The bold of a reading font: the system family has a semibold that reads better than its bold.
PassageFont boldFont(const Preferences& preferences, PassageFont font) {
  // A font that is already bold, such as a heading's, skips this branch, since semibold would make
  // it lighter.
  if (preferences.family == Appearance::systemFamily && !isBold(font)) {
    font.spec.family = std::string(Appearance::systemFamily);
    font.spec.weight = FontWeight::semibold;
    return font;
  }
  font.bold = true;
  return font;
}

PassageFont codeFont(const Preferences& preferences, const PassageFont& reading) {
  return PassageFont{Appearance::codeFont(preferences, reading.spec.size)};
}

PassageFont withTraits(PassageFont font, InlineIntents intents) {
  if (intents.contains(InlineIntent::stronglyEmphasized)) font.bold = true;
  if (intents.contains(InlineIntent::emphasized)) font.italic = true;
  return font;
}

int decimalDigits(int number) {
  int digits = 1;
  // Widened first because the absolute value of the lowest int does not fit an int. 120 goes to 12
  // and then 1, giving 3 digits.
  for (long long n = std::abs(static_cast<long long>(number)); n >= 10; n /= 10) ++digits;
  return digits;
}

} // namespace

double noteGutter(int noteNumber, double scale) {
  // Room for the digits and two more places: note 12 at scale 1 gets (2 + 2) * 6 = 24.
  return (decimalDigits(noteNumber) + 2) * 6 * scale;
}

double roundedHalfAway(double value) {
  return std::round(value);
}

std::optional<std::string> noteLabel(const MarkdownDocument::Block& block) {
  // Nesting above 0 is ruled out here, so a note label and a list marker never compete in the
  // constructor.
  if (!block.startsNote || !block.noteNumber || block.nesting > 0 || block.isRule ||
      block.language || block.table || block.formula) {
    return std::nullopt;
  }
  return std::to_string(*block.noteNumber) + ". ";
}

double PassageStyle::markerWidth(const MarkdownDocument::Block& block, const PassageFont& font) {
  // List markers are written with ASCII digits ("12." or "3)"), bullets with none.
  const auto digits = std::count_if(block.prefix.begin(), block.prefix.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
  const double size = font.spec.size;
  // At size 13, "12." gives 13 * 2.04 = 26.52, rounded to 27, and a bullet 15.6, rounded to 16.
  if (digits > 0) return roundedHalfAway(size * (0.62 * static_cast<double>(digits) + 0.8));
  return roundedHalfAway(size * 1.2);
}

PassageStyle::PassageStyle(const MarkdownDocument::Block& block, double scale,
                           const PassageEnvironment& environment) {
  const Preferences& preferences = environment.preferences;
  if (block.formula) {
    font = PassageFont{Appearance::readingFont(preferences, 13, FontWeight::regular)};
    lineSpacing = 2;
    // At scale 1 a formula is indented by 18 outside lists, by 36 at nesting 1 and by 54 at
    // nesting 2.
    indent = 18 * scale * (block.nesting >= 1 ? block.nesting + 1 : 1);
    return;
  }
  double size = 13;
  FontWeight weight = FontWeight::regular;
  if (block.noteNumber) {
    size = 11.5;
  } else if (block.heading >= 1) {
    weight = FontWeight::bold;
    size = block.heading == 1 ? 21 : block.heading == 2 ? 18 : block.heading == 3 ? 16 : 13;
  }
  font = PassageFont{Appearance::readingFont(preferences, size, weight)};

  if (block.isQuote()) {
    color = PassageColor::of(Palette::Role::quote);
  } else if (block.noteNumber) {
    color = PassageColor::of(Palette::Role::secondary);
  }

  const double f = block.heading >= 1 ? 0.5 : 1;
  const double pointSize = font.spec.size;
  // What the font's default line height lacks of the wanted one, halved for headings. A factor of
  // 1.5, size 13 and a default of 15.8 give 3.7, then rounded to the nearest half point, 3.5. A
  // font already taller than the target gives a negative value, which becomes 0.
  const double extra =
      f * (preferences.lineHeight * pointSize - environment.metrics.defaultLineHeight(font));
  lineSpacing = std::max(0.0, roundedHalfAway(extra * 2) / 2);

  const bool itemStart = block.nesting >= 1 && !block.continues;
  const double width = markerWidth(block, font);
  indent = 18 * scale * std::max(block.nesting - 1, 0);
  // A continuing block has no marker, so it is moved in by the marker's width to line up with the
  // item's text.
  if (block.nesting >= 1 && block.continues) indent += width;

  const std::optional<std::string> label = noteLabel(block);
  if (label) {
    hang = noteGutter(*block.noteNumber, scale);
    marker = *label;
  } else if (itemStart) {
    hang = width;
    marker = block.prefix;
  }
  leadIn = block.heading == 0 && !block.noteNumber;
}

StyledPassage PassageStyle::attributedText(const StyledText& text,
                                           const std::optional<ParagraphStyle>& paragraph,
                                           const PassageEnvironment& environment) const {
  const ParagraphStyle P = paragraph ? *paragraph
                                     : ParagraphStyle{.lineSpacing = lineSpacing,
                                                      .firstLineHeadIndent = 0,
                                                      .headIndent = hang};
  const double z = font.spec.size;
  StyledPassage result;
  result.reserve(text.size() + marker.size() + 8, text.runs().size() + 2);

  // The attributes every character starts from; each run copies and changes them.
  PassageAttributes base;
  base.font = font;
  base.paragraph = P;

  if (!marker.empty()) {
    PassageAttributes attributes = base;
    attributes.foreground = PassageColor::of(Palette::Role::secondary);
    const std::u16string markerText = utf16(marker);
    result.append(markerText, attributes);
    const double width = environment.metrics.width(markerText, font);
    // The kern after the marker's last character fills it up to hang, where wrapped lines start by
    // default. A wider marker gets none and pushes the text to the right.
    if (width < hang) result.setLastKern(hang - width);
  }

  const std::optional<std::size_t> leadInEnd = leadIn ? leadInBreak(text) : std::nullopt;
  bool splitsLeadIn = false;
  std::size_t leadInLength = 0;
  const PassageColor ownColor = color.value_or(PassageColor::of(Palette::Role::ink));
  bool awaitsFormulas = false;

  PassageAttributes spacer;
  PassageAttributes attributes;
  std::u16string converted;
  for (const StyledText::Run& run : text.runs()) {
    const TextAttributes& in = run.attributes;
    const InlineIntents intents = in.intents;
    const std::string_view characters = text.text(run);

    bool failedFormula = false;
    if (in.formula) {
      FormulaLookup lookup;
      if (environment.formulas) {
        lookup = environment.formulas->image(
            *in.formula, ownColor.resolved(environment.palette, environment.dark), z);
      } else {
        // Without an image source there is nothing to wait for, so the formula shows its source
        // and does not raise awaitsFormulas.
        lookup.state = FormulaState::failed;
      }
      if (lookup.state == FormulaState::ready && lookup.image) {
        attributes = base;
        attributes.attachment = lookup.image;
        result.append(std::u16string_view(&kAttachmentCharacter, 1), attributes);
        continue;
      }
      // A pending formula shows its source just like a failed one, but the passage is flagged as
      // still waiting for an image.
      awaitsFormulas = awaitsFormulas || lookup.state == FormulaState::pending;
      failedFormula = true;
    }

    // The variable is reused across runs; starting from base again keeps one run's link or
    // underline out of the next.
    attributes = base;
    if (failedFormula) {
      attributes.font = codeFont(environment.preferences, font);
      if (!intents.empty()) attributes.font = withTraits(attributes.font, intents);
    } else if (intents.empty()) {
      // The block's font as it is.
    } else if (intents.contains(InlineIntent::code)) {
      attributes.font = withTraits(codeFont(environment.preferences, font), intents);
    } else {
      if (intents.contains(InlineIntent::stronglyEmphasized)) {
        attributes.font = boldFont(environment.preferences, font);
      }
      if (intents.contains(InlineIntent::emphasized)) attributes.font.italic = true;
    }
    attributes.foreground = failedFormula ? PassageColor::of(Palette::Role::secondary) : ownColor;
    if (in.link) attributes.link = in.link;

    if (in.footnoteReference) {
      attributes.font = PassageFont{
          FontSpec{std::string(Appearance::systemFamily), z * 0.77, FontWeight::semibold}, false,
          false, true};
      attributes.baselineOffset = z * 0.36;
      attributes.footnoteLabel = in.footnoteReference;
      attributes.foreground = PassageColor::of(Palette::Role::accent);
      // The narrow spaces carry the label too, so the range PassageFootnotes::ranges finds takes
      // them in.
      converted.assign(1, kNarrowNoBreakSpace);
      converted.append(utf16(characters));
      converted.push_back(kNarrowNoBreakSpace);
      result.append(converted, attributes);
      continue;
    }

    if (in.link) {
      attributes.underline = true;
      attributes.underlineColor = PassageColor::of(Palette::Role::accent, kLinkUnderlineAlpha);
    }
    if (intents.contains(InlineIntent::strikethrough)) attributes.strikethrough = true;

    bool endsLeadIn = false;
    if (leadInEnd && *leadInEnd == run.begin) {
      // Measured before this run is appended; the extra one takes in the break character at its
      // start.
      leadInLength = result.length() + 1;
      splitsLeadIn = true;
      endsLeadIn = true;
    }

    // After a newline a new paragraph would start at the first-line indent, by default 0, and fall
    // under the marker. A line separator stays in the paragraph, so the text goes on at
    // headIndent. The lead-in break is left out because the split below needs a real paragraph end
    // there.
    if (!marker.empty() && intents.contains(InlineIntent::lineBreak) && !endsLeadIn) {
      converted = utf16(characters);
      std::replace(converted.begin(), converted.end(), u'\n', kLineSeparator);
      attributes.passageBreak = SharedText("\n");
      if (intents.contains(InlineIntent::code) && !failedFormula) {
        // Falls through to the inline-code pieces below with the separators in place.
      } else {
        result.append(converted, attributes);
        continue;
      }
    } else {
      // Empty tells the inline-code branch to take the run's own characters; text left over from
      // an earlier run would otherwise be written in their place.
      converted.clear();
    }

    if (intents.contains(InlineIntent::code) && !failedFormula) {
      attributes.inlineCode = PassageColor::of(Palette::Role::ink, kInlineCodeAlpha);
      // Copied after inlineCode is set, so the spaces on both sides carry the same tint as the
      // code.
      spacer = attributes;
      spacer.passageBreak = SharedText("");
      spacer.font = PassageFont{FontSpec{std::string(Appearance::systemFamily), z}};
      const std::u16string_view space(&kNarrowNoBreakSpace, 1);
      result.append(space, spacer);
      if (converted.empty()) {
        result.appendUTF8(characters, attributes);
      } else {
        result.append(converted, attributes);
      }
      result.append(space, spacer);
      continue;
    }
    result.appendUTF8(characters, attributes);
  }

  if (splitsLeadIn && leadInLength < result.length()) {
    const double spacing = roundedHalfAway(z * 0.25);
    result.update(0, leadInLength, [&](PassageAttributes& a) {
      a.paragraph = P;
      a.paragraph.paragraphSpacing = spacing;
    });
    // The text after the break is a paragraph of its own without a marker, so its first line must
    // start at headIndent like the lines that wrap.
    if (P.headIndent != P.firstLineHeadIndent) {
      result.update(leadInLength, result.length(), [&](PassageAttributes& a) {
        a.paragraph = P;
        a.paragraph.firstLineHeadIndent = P.headIndent;
      });
    }
  }
  result.setAwaitsFormulas(awaitsFormulas);
  return result;
}

} // namespace quorl
