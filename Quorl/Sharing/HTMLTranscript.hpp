#pragma once

// The self-contained HTML page of a chat, and the HTML of one message's Markdown.
//
// The page does not lay the conversation out: every message is an inert `template` whose data
// attributes describe the message tree, and the reader script inside the page builds the visible
// transcript from them. Stylesheet, script, pictures (data URLs) and typeset formulas (SVG) are
// all inside the page, so a browser opens it without any network access.
//
// Invariants kept here:
// - Every text that comes from a message, a model, a title, a file name, a URL or a label is
//   escaped exactly once (`escape`); markup written here never is.
// - Anchors only ever point at http and https addresses (`link`).
// - A picture's bytes are written once per page, however many messages show it, and pictures are
//   read one at a time while the page is written (`writePage`), so the writer holds at most one
//   picture and one message's HTML beside the caller's messages.
// - Footnote ids carry the message's page key, so notes of different messages never share an id.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorl {

class Library;

// A formula typeset for the page: an SVG document in black ink on nothing, and its size in ems of
// the text around it.
struct PageFormula {
  std::string svg;
  double width = 0;
  // Ascent plus depth.
  double height = 0;
  // How far it reaches below the baseline.
  double depth = 0;

  friend bool operator==(const PageFormula&, const PageFormula&) = default;
};

// Typesets one formula for the page, on the writer's thread (it may wait for a worker); none when
// it cannot, and the page then shows the formula's source.
using PageFormulas = std::function<std::optional<PageFormula>(const Formula& formula)>;

struct HTMLTranscript {
  // ---- The page -------------------------------------------------------------------------------

  // The page of `messages` (written in this order; page key = 1-based position), opening at
  // `selected` or else the last message on `path`. `modelLabels`: short label by model id.
  // `stylesheet` comes first in the page's style element. `inspector`: whether the inspector
  // column starts shown; none leaves out the title bar and the inspector (a gist page). Pictures
  // are read from `library`; formulas are typeset by `formulas` when given. Throws `AppError`
  // "No messages to export" for no messages, and the error of a picture or resource read.
  static std::string page(std::string_view title, const std::vector<Message>& messages,
                          const std::optional<std::string>& selected,
                          const std::vector<std::string>& path,
                          const std::map<std::string, std::string>& modelLabels,
                          std::string_view stylesheet, std::optional<bool> inspector,
                          Library& library, const PageFormulas& formulas = {});

  // `page` written piece by piece into `out`, so a long chat with many pictures is never held
  // whole: write it to a temporary file and keep the file only when this returns. On an error
  // `out` has received part of a page, which the caller discards.
  static void writePage(FunctionRef<void(std::string_view)> out, std::string_view title,
                        const std::vector<Message>& messages,
                        const std::optional<std::string>& selected,
                        const std::vector<std::string>& path,
                        const std::map<std::string, std::string>& modelLabels,
                        std::string_view stylesheet, std::optional<bool> inspector,
                        Library& library, const PageFormulas& formulas = {});

  // The text of the reader resource with the extension "css" or "js", built into the program;
  // `AppError` "Missing transcript resource reader." and the extension for any other.
  static std::string_view resource(std::string_view extension);

  // The messages grouped by the page key of their parent (0 for a root or a parent outside the
  // page), in page order within each group. `keys`: page key by message id.
  // The groups point into `messages`, which must outlive them.
  static std::map<std::int64_t, std::vector<const Message*>>
  children(const std::vector<Message>& messages,
           const std::unordered_map<std::string_view, std::int64_t>& keys);

  // The dateline's ISO 8601 form in GMT: 2025-03-04T05:06:07Z.
  static std::string dateStyle(Date date);

  // ---- Markdown to HTML -----------------------------------------------------------------------

  // "&", "<", ">" and '"' replaced by their entities, in that order; the apostrophe stays.
  static std::string escape(std::string_view text);
  static void appendEscaped(std::string& out, std::string_view text);

  // `escapedText` inside an anchor to `url` when it is an absolute http or https address (any
  // letter case), else unchanged. The text is not escaped here.
  static std::string link(std::string escapedText, const std::optional<std::string>& url);

  // The HTML of one message's Markdown body, with its footnote list; `key` is its page key.
  static std::string prose(std::string_view markdown, std::int64_t key,
                           const PageFormulas& formulas = {});

  // The blocks grouped by their note number (none for the main text), each in document order.
  using NoteGroups = std::map<std::optional<int>, std::vector<MarkdownDocument::Block>>;
  static NoteGroups noteGroups(std::vector<MarkdownDocument::Block> blocks);
  // The HTML of one group, its blocks joined by newlines; empty when there is no such group.
  static std::string group(std::optional<int> note, const NoteGroups& groups, std::int64_t key,
                           const PageFormulas& formulas = {});
  static std::string block(const MarkdownDocument::Block& block, std::int64_t key,
                           const PageFormulas& formulas = {});
  static std::string inlineText(const StyledText& text, std::int64_t key,
                                const PageFormulas& formulas = {});
  static std::string run(const StyledText::Run& run, const StyledText& text, std::int64_t key,
                         const PageFormulas& formulas = {});
  // A code fence with its bar (language, copy button) and highlighted code.
  static std::string fence(std::string_view code, std::string_view info);
};

} // namespace quorl
