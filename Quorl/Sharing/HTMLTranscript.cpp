/*
 * Writes a chat as one HTML page, piece by piece through a callback, and turns each message's
 * Markdown into HTML on the way. `writePage` first numbers the messages from 1, and those page
 * keys then link parents, branch attributes, footnote ids and the opening focus. It writes the
 * head, one template per message, one per distinct picture, and the script at the end. Inside a
 * message, `prose` splits the blocks by footnote and descends through `group`, `block` and
 * `inlineText` to `run`, where text is escaped and then wrapped in markup. The functions keep no
 * state between calls, so the key and the formula callback are passed down the whole chain.
 */
#include "Quorl/Sharing/HTMLTranscript.hpp"

#include "Quorl/Sharing/ReaderResources.hpp"
#include "Quorl/Transcript/BranchTab.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"
#include "QuorlCore/Rendering/MarkdownParse.hpp"
#include "QuorlCore/Rendering/Syntax.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_set>

namespace quorl {

namespace {

constexpr std::int64_t transcriptPromptLimit = 24;

std::string_view roleName(Syntax::Role role) {
  switch (role) {
  case Syntax::Role::keyword:
    return "keyword";
  case Syntax::Role::comment:
    return "comment";
  case Syntax::Role::string:
    return "string";
  case Syntax::Role::number:
    return "number";
  case Syntax::Role::addition:
    return "addition";
  case Syntax::Role::deletion:
    return "deletion";
  }
  return "keyword";
}

// A footnote reference's number: an optional sign and decimal digits, nothing else.
std::optional<long long> noteNumberOf(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  // Refuses an empty text, a lone sign and anything with another character in it, such as "12a",
  // before a number is read.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  // `from_chars` takes a leading minus but not a plus, so a plus is stepped over: "+12" gives 12
  // and "-3" gives -3. A number too large for `long long` comes back as an error and yields none.
  const char* first = text.data() + (text.front() == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns a view into `prefix`, so it must not outlive it. A prefix of nothing but spaces and tabs
// comes back empty, and `block` then writes no marker.
std::string_view trimmedMarker(std::string_view prefix) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!prefix.empty() && blank(prefix.front())) prefix.remove_prefix(1);
  while (!prefix.empty() && blank(prefix.back())) prefix.remove_suffix(1);
  return prefix;
}

// An em length with three decimals at most, as CSS reads it.
std::string emLength(double value) {
  // Infinity and NaN would print as words that CSS cannot read as a length.
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  // Three decimals are always written for a value that fits, so the stripping of zeros stops at
  // the point at the latest: 2 goes "2.000", "2.", "2". A tiny negative such as -0.0001 goes
  // "-0.000", "-0.", "-0" and is then written as plain "0".
  std::string text(buffer, result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text + "em";
}

// A typeset formula drawn in the text's colour: the SVG is the element's mask, so it follows the
// reader's light or dark ink, and as an image inside a data URL it can never run script.
void appendFormula(std::string& out, const Formula& formula, const PageFormula& art) {
  out += formula.display ? "<span class=\"formula display\" role=\"img\" aria-label=\""
                         : "<span class=\"formula\" role=\"img\" aria-label=\"";
  HTMLTranscript::appendEscaped(out, formula.source);
  out += "\" style=\"width:";
  out += emLength(art.width);
  out += ";height:";
  out += emLength(art.height);
  out += ";vertical-align:";
  // Negative, because a positive `vertical-align` raises the box: a depth of 0.25 gives "-0.25em",
  // which lowers the picture until its baseline meets that of the text.
  out += emLength(-art.depth);
  out += ";--svg:url(data:image/svg+xml;base64,";
  // Base64 uses letters, digits, "+", "/" and "=", none of which can end the `url(...)` or the
  // style attribute, so it goes in without escaping.
  out += base64Encode(art.svg);
  out += ")\"></span>";
}

std::optional<PageFormula> typesetFor(const PageFormulas& formulas, const Formula& formula) {
  // Calling an empty `std::function` would throw, so a page without a typesetter is answered here.
  // An answer with an empty SVG also counts as none, and the callers fall back to the formula's
  // text.
  if (!formulas) return std::nullopt;
  std::optional<PageFormula> art = formulas(formula);
  if (art && art->svg.empty()) return std::nullopt;
  return art;
}

} // namespace

// ---- Markdown to HTML ---------------------------------------------------------------------------

void HTMLTranscript::appendEscaped(std::string& out, std::string_view text) {
  // `from` is the first byte not yet written, so plain stretches are copied in one go. For "a<b"
  // the loop appends "a" and "&lt;" and sets `from` to 2, and the last append adds "b". Working on
  // bytes is enough for UTF-8, since the bytes of a multi-byte character never equal an ASCII one.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
    case '&':
      entity = "&amp;";
      break;
    case '<':
      entity = "&lt;";
      break;
    case '>':
      entity = "&gt;";
      break;
    case '"':
      entity = "&quot;";
      break;
    default:
      continue;
    }
    out.append(text.substr(from, i - from));
    out.append(entity);
    from = i + 1;
  }
  out.append(text.substr(from));
}

std::string HTMLTranscript::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string HTMLTranscript::link(std::string escapedText, const std::optional<std::string>& url) {
  if (!url) return escapedText;
  const std::optional<URLParts> parts = parseURL(*url);
  if (!parts) return escapedText;
  std::string scheme = parts->scheme;
  // Lowercased for the comparison alone, so "HTTPS" passes, while the address itself is written
  // below with its own letter case.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "https" && scheme != "http") return escapedText;
  std::string out = "<a href=\"";
  appendEscaped(out, *url);
  out += "\" rel=\"noreferrer\">";
  out += escapedText;
  out += "</a>";
  return out;
}

std::string HTMLTranscript::prose(std::string_view markdown, std::int64_t key,
                                  const PageFormulas& formulas) {
  // In the map a none key sorts before every number, so the main text is the first group and the
  // notes follow in ascending order, whatever their order in the Markdown.
  const NoteGroups groups = noteGroups(MarkdownDocument::parse(markdown));
  std::string out = group(std::nullopt, groups, key, formulas);
  bool first = true;
  for (const auto& [note, blocks] : groups) {
    if (!note) continue;
    // The list is opened by the first note found and closed below only if it was opened, so a
    // message without notes gets no empty list.
    out += first ? "\n<ol class=\"footnotes\">" : "\n";
    first = false;
    const std::string number = std::to_string(*note);
    // For page key 7 and note 2 the id is "note-7-2", the target that `run` writes into the
    // reference's link; the two must change together. The `value` attribute shows the note's own
    // number even where the numbers have gaps.
    out += "<li id=\"note-" + std::to_string(key) + "-" + number + "\" value=\"" + number +
           "\" tabindex=\"-1\">";
    out += group(note, groups, key, formulas);
    out += "</li>";
  }
  if (!first) out += "</ol>";
  return out;
}

HTMLTranscript::NoteGroups HTMLTranscript::noteGroups(std::vector<MarkdownDocument::Block> blocks) {
  NoteGroups groups;
  for (MarkdownDocument::Block& block : blocks) {
    groups[block.noteNumber].push_back(std::move(block));
  }
  return groups;
}

std::string HTMLTranscript::group(std::optional<int> note, const NoteGroups& groups,
                                  std::int64_t key, const PageFormulas& formulas) {
  const auto found = groups.find(note);
  if (found == groups.end()) return {};
  std::string out;
  for (const MarkdownDocument::Block& each : found->second) {
    if (!out.empty()) out += '\n';
    out += block(each, key, formulas);
  }
  return out;
}

std::string HTMLTranscript::block(const MarkdownDocument::Block& block, std::int64_t key,
                                  const PageFormulas& formulas) {
  std::string out;
  // The first matching case wins, in the order rule, table, code fence, formula; what is left is a
  // heading or a paragraph. The quote wrapping at the end applies to all of them.
  if (block.isRule) {
    out = "<hr>";
  } else if (block.table) {
    const MarkdownDocument::Table& table = *block.table;
    out = "<div class=\"table\"><table>";
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const bool header = table.firstRowIsHeader && row == 0;
      out += "<tr>";
      const std::vector<StyledText>& cells = table.rows[row];
      for (std::size_t column = 0; column < cells.size(); ++column) {
        out += header ? "<th" : "<td";
        // Left is how every cell starts; only the other alignments are written.
        if (column < table.columns.size()) {
          // Reached only for a column that has an alignment entry; a row longer than `columns`
          // leaves its further cells without a style.
          if (table.columns[column] == MarkdownDocument::Alignment::center) {
            out += " style=\"text-align:center\"";
          } else if (table.columns[column] == MarkdownDocument::Alignment::right) {
            out += " style=\"text-align:right\"";
          }
        }
        out += '>';
        out += inlineText(cells[column], key, formulas);
        out += header ? "</th>" : "</td>";
      }
      out += "</tr>";
    }
    out += "</table></div>";
  } else if (block.language) {
    out = fence(block.value().text(), *block.language);
  } else if (block.formula) {
    if (const std::optional<PageFormula> art = typesetFor(formulas, *block.formula)) {
      out = "<div class=\"formula\">";
      appendFormula(out, *block.formula, *art);
      out += "</div>";
    } else {
      out = "<pre class=\"formula\">";
      appendEscaped(out, block.formula->source);
      out += "</pre>";
    }
  } else {
    // Headings move down one level because the page's title is the `h1`: level 1 becomes `h2`,
    // level 5 becomes `h6`, and level 6 stays at `h6`, the lowest HTML has.
    const std::string tag =
        block.heading < 1 ? std::string("p") : "h" + std::to_string(std::min(block.heading + 1, 6));
    out = "<" + tag;
    if (block.nesting >= 1) {
      out += " class=\"item\" style=\"--depth:" + std::to_string(block.nesting) + "\"";
    }
    out += '>';
    // A block that continues an item gets no marker, so the item's bullet or number is not shown a
    // second time.
    if (!block.continues) {
      const std::string_view marker = trimmedMarker(block.prefix);
      if (!marker.empty()) {
        out += "<span class=\"marker\">";
        appendEscaped(out, marker);
        out += "</span>";
      }
    }
    const StyledText& text = block.value();
    // Only body text can have a lead-in; a heading skips the search and is written whole.
    const std::optional<std::size_t> lead =
        block.heading == 0 ? leadInBreak(text) : std::optional<std::size_t>();
    if (lead && *lead < text.size()) {
      // `after` starts at the break and is moved past the one code point there, so that character
      // lands in neither slice. Stepping by a code point rather than a byte keeps a multi-byte
      // break from being cut in two.
      std::size_t after = *lead;
      decodeCodePoint(text.text(), after);
      out += "<span class=\"lead\">";
      out += inlineText(text.slice(0, *lead), key, formulas);
      out += "</span>";
      out += inlineText(text.slice(after, text.size()), key, formulas);
    } else {
      out += inlineText(text, key, formulas);
    }
    out += "</" + tag + ">";
  }
  // One wrapper per quote level, so a block with two entries in `quotes` ends up inside two nested
  // blockquotes.
  for (std::size_t depth = 0; depth < block.quotes.size(); ++depth) {
    out = "<blockquote>" + out + "</blockquote>";
  }
  return out;
}

std::string HTMLTranscript::inlineText(const StyledText& text, std::int64_t key,
                                       const PageFormulas& formulas) {
  std::string out;
  // Leaves an eighth more than the plain text for entities and tags; the string still grows if
  // that is not enough.
  out.reserve(text.size() + text.size() / 8);
  for (const StyledText::Run& each : text.runs()) out += run(each, text, key, formulas);
  return out;
}

std::string HTMLTranscript::run(const StyledText::Run& run, const StyledText& text,
                                std::int64_t key, const PageFormulas& formulas) {
  const TextAttributes& attributes = run.attributes;
  // A note's marker carries the note's label; its characters are the note's number, which the
  // list item's id is made of (labels need not be numbers, and numbers follow definition order).
  if (attributes.footnoteReference) {
    // A marker that is a number returns here, so emphasis and links on the run are not applied to
    // it. One that is not a number has no list item to point at and is written below as ordinary
    // text.
    if (const std::optional<long long> number = noteNumberOf(text.text(run))) {
      const std::string n = std::to_string(*number);
      return "<sup><a href=\"#note-" + std::to_string(key) + "-" + n + "\" aria-label=\"Footnote " +
             n + "\">" + n + "</a></sup>";
    }
  }
  std::string out;
  const InlineIntents intents = attributes.intents;
  if (attributes.formula) {
    if (const std::optional<PageFormula> art = typesetFor(formulas, *attributes.formula)) {
      appendFormula(out, *attributes.formula, *art);
    } else {
      appendEscaped(out, text.text(run));
    }
  } else if (intents.contains(InlineIntent::lineBreak)) {
    // A hard break holds a line feed, which HTML would fold into a space.
    out = "<br>";
  } else {
    appendEscaped(out, text.text(run));
  }
  // Each wrapper encloses the one before, so code is innermost and the link outermost: bold linked
  // code becomes an anchor around `strong` around `code`. `out` is already HTML by now, which is
  // why `link` must not escape it again.
  if (intents.contains(InlineIntent::code)) out = "<code>" + out + "</code>";
  if (intents.contains(InlineIntent::stronglyEmphasized)) out = "<strong>" + out + "</strong>";
  if (intents.contains(InlineIntent::emphasized)) out = "<em>" + out + "</em>";
  if (intents.contains(InlineIntent::strikethrough)) out = "<del>" + out + "</del>";
  if (!attributes.link) return out;
  return link(std::move(out), *attributes.link);
}

std::string HTMLTranscript::fence(std::string_view code, std::string_view info) {
  // Drops just one line feed, the one that ends the last line; a blank line at the end of the code
  // stays.
  if (code.ends_with('\n')) code.remove_suffix(1);
  std::string out = "<div class=\"fence\"><div class=\"code-bar\"><span>";
  appendEscaped(out, info);
  out += "</span><button type=\"button\" class=\"copy\" aria-label=\"Copy code\">Copy</button>"
         "</div><pre><code>";
  const Syntax::Language* language = Syntax::language(info);
  // Without a known language the code is still shown, escaped but with no coloured spans.
  if (language == nullptr || code.empty()) {
    appendEscaped(out, code);
  } else {
    const std::u16string units = utf16(code);
    // Spans are in UTF-16 units; each is found in the UTF-8 text counting on from the last.
    UTF16Mark mark;
    // `mark` remembers the last position found, so each lookup goes on from there instead of
    // counting from the start. In "é=1" the digit is at unit 2 but at byte 3, because "é" takes
    // two bytes in UTF-8. A position that cannot be found falls back to the end of the code.
    const auto byteAt = [&](std::size_t target) {
      if (const std::optional<std::size_t> at = byteOffset(code, target, mark)) {
        mark = {target, *at};
        return *at;
      }
      return code.size();
    };
    std::size_t written = 0;
    for (const Syntax::Span& span : Syntax::highlight(units, *language)) {
      const std::size_t begin = byteAt(span.range.location);
      const std::size_t end = byteAt(span.range.end());
      // `written` is the end of what has been output. A span starting before it overlaps the
      // previous one and is skipped whole, as writing it would repeat characters.
      if (begin < written) continue;
      appendEscaped(out, code.substr(written, begin - written));
      out += "<span class=\"";
      out += roleName(span.role);
      out += "\">";
      appendEscaped(out, code.substr(begin, end - begin));
      out += "</span>";
      written = end;
    }
    appendEscaped(out, code.substr(written));
  }
  out += "</code></pre></div>";
  return out;
}

// ---- The page -----------------------------------------------------------------------------------

std::string_view HTMLTranscript::resource(std::string_view extension) {
  if (extension == "css") return ReaderResources::css;
  if (extension == "js") return ReaderResources::js;
  throw AppError("Missing transcript resource reader." + std::string(extension));
}

std::map<std::int64_t, std::vector<const Message*>>
HTMLTranscript::children(const std::vector<Message>& messages,
                         const std::unordered_map<std::string_view, std::int64_t>& keys) {
  std::map<std::int64_t, std::vector<const Message*>> groups;
  for (const Message& message : messages) {
    // Page keys start at 1, so 0 is free to mean "no parent on this page". A message whose parent
    // was not exported is therefore treated as a root rather than dropped.
    std::int64_t parent = 0;
    if (message.parent) {
      if (const auto found = keys.find(*message.parent); found != keys.end()) {
        parent = found->second;
      }
    }
    groups[parent].push_back(&message);
  }
  return groups;
}

std::string HTMLTranscript::dateStyle(Date date) {
  namespace chrono = std::chrono;
  const double unix = date.unixSeconds();
  // Rounded down rather than toward zero, so times before 1970 stay in their own second: -0.5
  // becomes -1, which is 1969-12-31T23:59:59Z. A date that is not finite is written as the start
  // of 1970.
  const auto whole = std::isfinite(unix) ? static_cast<std::int64_t>(std::floor(unix)) : 0;
  const chrono::sys_seconds instant{chrono::seconds(whole)};
  // Also rounded down, which keeps the time of day between 0 and 24 hours for dates before 1970 as
  // well.
  const chrono::sys_days day = chrono::floor<chrono::days>(instant);
  const chrono::year_month_day ymd{day};
  const chrono::hh_mm_ss<chrono::seconds> time{instant - day};
  // The sign does not count toward the width: 5 at width 2 gives "05", and -44 at width 4 gives
  // "-0044".
  const auto padded = [](long long value, int width) {
    std::string text = std::to_string(value < 0 ? -value : value);
    if (text.size() < static_cast<std::size_t>(width)) {
      text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return value < 0 ? "-" + text : text;
  };
  return padded(static_cast<int>(ymd.year()), 4) + "-" +
         padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
         padded(static_cast<unsigned>(ymd.day()), 2) + "T" + padded(time.hours().count(), 2) + ":" +
         padded(time.minutes().count(), 2) + ":" + padded(time.seconds().count(), 2) + "Z";
}

std::string HTMLTranscript::page(std::string_view title, const std::vector<Message>& messages,
                                 const std::optional<std::string>& selected,
                                 const std::vector<std::string>& path,
                                 const std::map<std::string, std::string>& modelLabels,
                                 std::string_view stylesheet, std::optional<bool> inspector,
                                 Library& library, const PageFormulas& formulas) {
  std::string page;
  // Collects the pieces in memory, so the page is held whole here; if `writePage` throws, the
  // partial string is dropped with it.
  writePage([&](std::string_view piece) { page.append(piece); }, title, messages, selected, path,
            modelLabels, stylesheet, inspector, library, formulas);
  return page;
}

void HTMLTranscript::writePage(FunctionRef<void(std::string_view)> out, std::string_view title,
                               const std::vector<Message>& messages,
                               const std::optional<std::string>& selected,
                               const std::vector<std::string>& path,
                               const std::map<std::string, std::string>& modelLabels,
                               std::string_view stylesheet, std::optional<bool> inspector,
                               Library& library, const PageFormulas& formulas) {
  if (messages.empty()) throw AppError("No messages to export");
  // Both resources are read before anything is written, so a missing one writes nothing.
  const std::string_view css = resource("css");
  const std::string_view js = resource("js");

  // The keys are views of the ids inside `messages`, so nothing may change or move those messages
  // while the page is written.
  std::unordered_map<std::string_view, std::int64_t> keys;
  keys.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // `emplace` keeps the first entry, so if an id occurred twice, lookups would lead to its
    // earlier message.
    keys.emplace(messages[i].id, static_cast<std::int64_t>(i) + 1);
  }
  const std::unordered_set<std::string_view> onPath(path.begin(), path.end());

  // The selected message wins if it is on the page. Otherwise the search runs backward and takes
  // the last message on the path: with keys 2 and 5 on it, the focus is 5. If neither is found, it
  // stays at the first message.
  std::int64_t focus = 1;
  if (const auto found = selected ? keys.find(*selected) : keys.end(); found != keys.end()) {
    focus = found->second;
  } else {
    for (std::size_t i = messages.size(); i-- > 0;) {
      if (onPath.contains(messages[i].id)) {
        focus = static_cast<std::int64_t>(i) + 1;
        break;
      }
    }
  }

  // The branch attributes of every message, by id. Tabs are asked one sibling group at a time,
  // so only that group's messages are ever copied.
  std::unordered_map<std::string_view, std::string> branches;
  branches.reserve(messages.size());
  for (const auto& [parent, group] : children(messages, keys)) {
    std::vector<Message> siblings;
    siblings.reserve(group.size());
    for (const Message* sibling : group) siblings.push_back(*sibling);
    for (const BranchTab& tab : BranchTab::tabs(siblings, transcriptPromptLimit, modelLabels)) {
      const bool segmented = tab.segments.size() >= 2;
      for (const BranchTab::Segment& segment : tab.segments) {
        const bool repeated = segment.runs.size() >= 2;
        for (std::size_t r = 0; r < segment.runs.size(); ++r) {
          const auto found = keys.find(segment.runs[r].id);
          if (found == keys.end()) continue;
          // The segment name and the run number are added only where there are several to tell
          // apart. In a tab "A" with two segments, the second run of segment "B" is labelled "A ·
          // B · 2", while a tab with a single run is just "A".
          std::string label = tab.name;
          if (segmented) label += " · " + segment.name;
          if (repeated) label += " · " + std::to_string(r + 1);
          std::string text = "data-label=\"" + escape(label) + "\"";
          // The group value is the page key of the first run of the tab's first segment, so all
          // messages of one tab carry the same value. `data-runs` does the same among the runs of
          // one segment.
          if (segmented) {
            text += " data-group=\"" +
                    std::to_string(keys.at(tab.segments.front().runs.front().id)) +
                    "\" data-segment-name=\"";
            appendEscaped(text, segment.name);
            text += '"';
          }
          if (repeated) {
            text += " data-runs=\"" + std::to_string(keys.at(segment.runs.front().id)) + "\"";
          }
          // Stored under the id held by `messages`, not the one in the tab: the map keeps only a
          // view, and the tabs and the copied siblings are gone after this loop. Subtracting 1
          // turns the page key back into an index.
          branches[messages[static_cast<std::size_t>(found->second - 1)].id] = std::move(text);
        }
      }
    }
  }

  std::string head;
  head += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width,initial-scale=1\">\n<meta name=\"referrer\" "
          "content=\"no-referrer\"><title>";
  appendEscaped(head, title);
  head += "</title><style>";
  out(head);
  // The caller's stylesheet goes before the reader's, so where two rules have equal weight the
  // reader's wins.
  out(stylesheet);
  out("\n");
  out(css);
  // Comparing the optional with true makes none count as "false", so the attribute is present even
  // on a page without an inspector.
  head = "</style></head>\n<body data-focus=\"" + std::to_string(focus) + "\" data-inspector=\"" +
         (inspector == true ? "true" : "false") + "\">\n";
  if (inspector) {
    head += "<header class=\"titlebar\"><span aria-hidden=\"true\">";
    appendEscaped(head, title);
    head += "</span>\n<button id=\"toggle\" aria-controls=\"inspector\" aria-label=\"Toggle "
            "inspector\" title=\"Toggle inspector\">\n<svg viewBox=\"0 0 18 18\" width=\"16\" "
            "height=\"16\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.25\" "
            "aria-hidden=\"true\"><rect x=\"1.5\" y=\"3\" width=\"15\" height=\"12\" "
            "rx=\"2.5\"/><path d=\"M11 3v12m2-9h1.5M13 8h1.5\"/></svg></button>\n</header>";
  }
  head += "<main><div class=\"reading-column\"><h1>";
  appendEscaped(head, title);
  head += "</h1>\n<div id=\"path\"></div><noscript>Enable JavaScript to navigate this "
          "conversation.</noscript></div></main>\n";
  if (inspector) {
    head += "<aside id=\"inspector\" aria-label=\"Conversation inspector\" hidden></aside>";
  }
  out(head);

  // Picture identifiers by number; each message's template is written and dropped in turn.
  std::vector<std::string_view> pictures;
  std::unordered_map<std::string_view, std::size_t> pictureNumbers;
  std::string part;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    const std::int64_t key = static_cast<std::int64_t>(i) + 1;
    std::int64_t parent = 0;
    if (message.parent) {
      if (const auto found = keys.find(*message.parent); found != keys.end()) {
        parent = found->second;
      }
    }
    // `clear` empties the string but usually keeps its buffer, so one allocation can serve many
    // messages.
    part.clear();
    part += "<template data-parent=\"" + std::to_string(parent) + "\" data-key=\"" +
            std::to_string(key) + "\" ";
    if (const auto found = branches.find(message.id); found != branches.end()) {
      part += found->second;
    }
    if (message.role == Role::assistant) {
      part += " data-model=\"";
      // Uses the short label given for the model id, or else one derived from the message itself.
      const auto label = modelLabels.find(message.model);
      appendEscaped(part, label != modelLabels.end() ? label->second
                                                     : branchLabel(message, transcriptPromptLimit));
      part += '"';
      if (const std::optional<std::string> icon = ModelID::iconName(message.model)) {
        part += " data-mark=\"" + *icon + "\"";
      }
    }
    if (const std::optional<std::string> status = MessageRow::stateWord(message.state)) {
      part += " data-status=\"";
      part += *status;
      part += '"';
    }
    if (onPath.contains(message.id)) part += " data-active";
    part += '>';
    if (message.role == Role::user && message.info.created) {
      part +=
          "<time class=\"dateline\" datetime=\"" + dateStyle(*message.info.created) + "\"></time>";
    }
    part += "<article class=\"";
    part += name(message.role);
    part += "\">";

    const std::string_view answer = transcriptAnswer(message);
    std::string meta;
    if (message.instruction) {
      meta = "<span class=\"instruction\">" + escape(message.instruction->name) + "</span>";
    }
    if (const std::optional<std::string> reasoning =
            reasoningLabel(message, transcriptReasoning(message), !answer.empty())) {
      if (!meta.empty()) meta += " · ";
      appendEscaped(meta, *reasoning);
    }
    if (!meta.empty()) part += "<div class=\"turn-meta\">" + meta + "</div>";

    if (message.info.images) {
      for (const std::string& image : *message.info.images) {
        // `try_emplace` leaves an identifier already seen with its old number, and only a new one
        // is added to `pictures`, which keeps numbers and indexes in step. Images A, B, A give
        // img-0, img-1, img-0 and two entries to write later.
        const auto [found, added] = pictureNumbers.try_emplace(image, pictures.size());
        if (added) pictures.push_back(image);
        part += "<figure data-image=\"img-" + std::to_string(found->second) + "\"></figure>";
      }
    }
    if (message.info.files) {
      for (const Attachment& file : *message.info.files) {
        part += "<span class=\"attachment\">";
        appendEscaped(part, file.name);
        part += "</span>";
      }
    }
    part += "<div class=\"prose\">";
    part += prose(answer, key, formulas);
    part += "</div>";
    if (!message.error.empty()) {
      part += "<p class=\"error\">";
      appendEscaped(part, message.error);
      part += "</p>";
    }
    if (message.info.sources && !message.info.sources->empty()) {
      part += "<details><summary>Sources · " + std::to_string(message.info.sources->size()) +
              "</summary><ul>";
      for (const Source& source : *message.info.sources) {
        // A source without a title shows its host. The label is escaped here because `link`
        // inserts its text as it is.
        const std::string label = source.title ? *source.title : source.host();
        part += "<li>" + link(escape(label), source.url) + "</li>";
      }
      part += "</ul></details>";
    }
    part += "</article></template>\n";
    out(part);
  }

  // One picture at a time: its data URL is read, written and dropped before the next.
  AttachmentStore attachments(library);
  for (std::size_t number = 0; number < pictures.size(); ++number) {
    part.clear();
    part += "<template id=\"img-" + std::to_string(number) + "\"><img alt=\"Chat image\" src=\"";
    // Reading a picture can fail after all the messages have been written, so an error here leaves
    // `out` with an unfinished page.
    appendEscaped(part, attachments.exportImageURL(pictures[number]));
    part += "\"></template>";
    out(part);
  }
  // The script comes after the templates so that they are already in the document when it runs.
  // Like the stylesheets it is written as it is, since entities are not decoded inside a script
  // element.
  out("\n<script>");
  out(js);
  out("</script></body></html>");
}

} // namespace quorl
