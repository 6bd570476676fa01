#pragma once

#include "QuorlCore/Platform/TextMap.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class MarkdownLineIndex;
class MarkdownRuns;

// The attribute name a footnote marker's label travels under in styled text.
inline constexpr std::string_view kFootnoteReferenceKey = "quorl.footnoteReference";
// Markers link to this scheme followed by the note's number.
inline constexpr std::string_view kFootnoteLinkPrefix = "quorl-footnote:/";

// The footnotes of one Markdown text: the text without its definitions, the notes in definition
// order, and the private links that turn each reference into a numbered marker. Immutable once
// built; safe to use from any thread.
class Footnotes {
 public:
  struct Note {
    std::string label; // as the definition writes it
    std::string body;  // Markdown
    bool operator==(const Note&) const = default;
  };

  // Takes the definitions out of `text`. `lines`, when given, indexes `text` itself.
  explicit Footnotes(std::string_view text, const MarkdownLineIndex* lines = nullptr);
  // False when `text` cannot define a note: a cheap test that spares the copy of its body.
  static bool mayHoldDefinitions(std::string_view text) {
    return text.find("[^") != std::string_view::npos && text.find("]:") != std::string_view::npos;
  }
  // Whether a line of `text` is written as a definition; without one the text defines no note.
  // Each line is judged alone, so a text split between lines holds one exactly when a part does.
  static bool hasDefinitionLines(std::string_view text);
  // The labels of every reference written in `text` or in any part of it, lower-cased as notes
  // are looked up, each once and in order; nothing when a label is too long to be worth listing.
  static std::optional<std::vector<std::string>> referencedLabels(std::string_view text);

  // The text with every definition line blanked, so line numbers stay where they were.
  const std::string& body() const { return body_; }
  const std::vector<Note>& notes() const { return notes_; }
  // Lower-cased label to the note's destination; a later definition of a label wins.
  const TextMap<std::string>& links() const { return links_; }
  // Destination to the note's index.
  const TextMap<std::size_t>& destinations() const { return destinations_; }

  // `text` with each reference to a known label turned into an inline link to its note.
  std::string withReferences(std::string_view text) const;
  // `text` with each such link written back as the reference it was: for text that was read
  // literally after all (code, HTML), where the private destination must not show.
  std::string withoutReferences(std::string_view text) const;
  // What every destination of this value's notes starts with; empty without notes.
  const std::string& destinationPrefix() const { return prefix_; }
  // The numbered marker for a link to one of this value's notes, or nothing.
  std::optional<StyledText> reference(const std::string* link) const;

  // A reference to a known label found in a text: the bytes of "[^label]" and the note's index.
  struct Found {
    std::size_t begin;
    std::size_t end;
    std::size_t note;
  };
  // The references to known labels within [from, to) of `text`, left to right, found as
  // withReferences finds them (a backslash hides the character after it).
  std::vector<Found> references(std::string_view text, std::size_t from, std::size_t to) const;
  // The marker of note `index`: its number, with the note's label and the footnote link.
  StyledText marker(std::size_t index) const;

  // When the definitions all stand at the end of the text after a blank line, the probe's parse
  // of everything before them is the parse of the body's blocks: the first `runCount` runs of
  // `runs`. Absent otherwise.
  struct ParsedBody {
    std::shared_ptr<const MarkdownRuns> runs;
    std::size_t runCount = 0;
  };
  const std::optional<ParsedBody>& parsedBody() const { return parsedBody_; }

 private:
  std::string body_;
  std::string prefix_;
  std::vector<Note> notes_;
  TextMap<std::string> links_;
  TextMap<std::size_t> destinations_;
  std::optional<ParsedBody> parsedBody_;
};

} // namespace quorl
