/*
 * Renders a chat's message tree as pages of text, each message wrapped in a tag with attributes.
 * `read` first settles on a tag name that the messages do not use themselves, then visits the tree
 * and hands each message's attributes and body to the pages. Without a focus it writes the chat in
 * full, or an outline of openings when that grows too long; with one it writes the picked turn,
 * what surrounds it and the path leading to it. Numbers given through `setNumber` replace message
 * ids in the output, so they must be set before reading.
 */
#include "mcp-server/ChatReader.hpp"

#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <functional>
#include <set>

namespace quorl {
namespace {

constexpr std::string_view missingMessage = "That message is no longer in this chat";
constexpr std::string_view outlineNote =
    "\n\n**Outline** · Pass a message ID as focus to read that turn.";

std::string milliseconds(double seconds) {
  return fixedDecimal(std::max(seconds, 0.0) * 1000, 0);
}

std::string_view kindName(Attachment::Kind kind) {
  switch (kind) {
  case Attachment::Kind::text:
    return "text";
  case Attachment::Kind::pdf:
    return "pdf";
  case Attachment::Kind::audio:
    return "audio";
  }
  return "text";
}

// Run grouping reads only ids, roles, models and instruction ids, so it is given light copies. They
// start from one blank message: a new one would draw a fresh id each time.
Message skeleton(const Message& message) {
  static const Message blank;
  Message light = blank;
  light.id = message.id;
  light.role = message.role;
  light.model = message.model;
  if (message.instruction) light.instruction = Instruction{.id = message.instruction->id};
  return light;
}

// Appends & < > " and line ends as character references.
void appendEscaped(std::string& out, std::string_view text) {
  // Most values (ids, models, turn numbers) need no reference at all: copy up to the first that
  // does.
  std::size_t plain = 0;
  for (; plain < text.size(); ++plain) {
    const char c = text[plain];
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\n' || c == '\r') break;
  }
  // For "ab<c" the scan stops at 2: "ab" is copied in one go and only "<c" passes through the
  // switch. A text without special characters is copied whole here, and the loop below has nothing
  // left.
  out.append(text.substr(0, plain));
  for (char c : text.substr(plain)) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\n':
      out += "&#10;";
      break;
    case '\r':
      out += "&#13;";
      break;
    default:
      out.push_back(c);
    }
  }
}

bool holdsAngle(std::string_view text) {
  return text.find('<') != std::string_view::npos;
}

// Whether a text that the message's full body is made of holds "<"; the body adds none of its own
// (its answer is part of the text, its reasoning part of the text or the reasoning fields). False
// means the full body holds none, so the tag scan need not build the bodies of a long chat.
bool partsMayHoldAngle(const Message& m, bool reasoning, bool tools) {
  // Mirrors what `body` writes, part by part and under the same two flags. A part added there
  // needs its check here, or a tag name inside it would go unnoticed by `messageTag`.
  if (holdsAngle(m.text) || holdsAngle(m.error)) return true;
  const MessageInfo& info = m.info;
  // Reasoning details are not searched: having any counts as a possible "<". That may cost one
  // needless body but cannot miss a tag.
  if (reasoning &&
      ((info.reasoning && holdsAngle(*info.reasoning)) || (info.details && !info.details->empty())))
    return true;
  if (tools && info.toolRounds) {
    for (const ToolRound& round : *info.toolRounds) {
      if (holdsAngle(round.text)) return true;
      for (const ToolStep& step : round.calls) {
        if (holdsAngle(step.label) || holdsAngle(step.call.function.arguments) ||
            (step.result && holdsAngle(*step.result)))
          return true;
        if (step.images) {
          for (const std::string& picture : *step.images)
            if (holdsAngle(picture)) return true;
        }
      }
    }
  }
  if (info.sources) {
    for (const Source& source : *info.sources)
      if (holdsAngle(source.url) || (source.title && holdsAngle(*source.title))) return true;
  }
  if (info.images) {
    for (const std::string& picture : *info.images)
      if (holdsAngle(picture)) return true;
  }
  if (info.files) {
    for (const Attachment& file : *info.files)
      if (holdsAngle(file.name) || holdsAngle(file.id)) return true;
  }
  return false;
}

} // namespace

// Follows the same rules as attribute values, so a title with a line end in it still stays on the
// heading's single line.
std::string ChatReader::escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

// Looks in the tree first, then among the ids known only from outside it, and falls back to the id
// itself. In that last case the result refers to the argument, so a caller that keeps the
// reference must keep the id alive too.
const std::string& ChatReader::number(const std::string& id) const {
  if (const auto position = tree.position(id)) return number(tree[*position]);
  auto found = numbers.outside.find(id);
  return found == numbers.outside.end() ? id : found->second;
}

const std::string& ChatReader::number(const Message& message) const {
  // The position comes from the message's address, so it must be an element of `tree` itself; a
  // copy would give a meaningless offset.
  const auto position = static_cast<std::size_t>(&message - &tree[0]);
  // The list stays shorter than the tree until a number is set, and an empty entry means that this
  // message has none.
  if (position >= numbers.byPosition.size() || numbers.byPosition[position].empty())
    return message.id;
  return numbers.byPosition[position];
}

void ChatReader::setNumber(std::string_view id, std::string number) {
  if (const auto position = tree.position(id)) {
    // Gives every position an entry, empty where no number is known yet, so that `number` can tell
    // the two apart.
    numbers.byPosition.resize(tree.size());
    numbers.byPosition[*position] = std::move(number);
  } else {
    numbers.outside.insert_or_assign(std::string(id), std::move(number));
  }
}

std::vector<ChatReader::Entry> ChatReader::entries(const Tree::Children& siblings,
                                                   int depth) const {
  // Most messages have one child, a run of one of its own.
  if (siblings.size() == 1) return {Entry{&siblings.front(), depth, 1, 1}};
  std::vector<Message> light;
  light.reserve(siblings.size());
  for (const Message& m : siblings) light.push_back(skeleton(m));
  std::vector<Entry> result;
  result.reserve(siblings.size());
  for (const auto& run : Tree::runs(light)) {
    const int total = static_cast<int>(run.size());
    for (int i = 0; i < total; ++i) {
      // Points to the message in the tree, found by id, because the copies in `light` are gone
      // once this returns. A run of three gives the entries 1, 2 and 3, each with a total of 3.
      result.push_back(Entry{tree.find(run[static_cast<std::size_t>(i)].id), depth, i + 1, total});
    }
  }
  return result;
}

// Collects the parts in reading order and joins them with a blank line. Empty parts are left out,
// so they leave no gap.
std::string ChatReader::body(const Message& message, bool brief) const {
  std::vector<std::string> parts;
  auto part = [&](std::string text) {
    if (!text.empty()) parts.push_back(std::move(text));
  };
  if (brief) {
    part(opening(message));
  } else {
    const TranscriptContent content = transcriptContent(message);
    part(content.answer);
    if (reasoning && !content.reasoning.empty()) part("**Reasoning**\n\n" + content.reasoning);
    if (tools && message.info.toolRounds) {
      for (const ToolRound& round : *message.info.toolRounds) {
        part(round.text);
        for (const ToolStep& step : round.calls) {
          // Without a result, a call that was dispatched may still have had its effect, so it is
          // told apart from one that was not.
          const std::string outcome = step.result       ? *step.result
                                      : step.dispatched ? "Outcome unknown"
                                                        : "Not executed";
          part("**" + step.label + "**\n\n" + step.call.function.arguments + "\n\n" + outcome);
          if (step.images) {
            for (const std::string& picture : *step.images) part("- Tool picture · " + picture);
          }
        }
      }
    }
    if (message.info.sources && !message.info.sources->empty()) {
      std::string lines = "**Sources**\n";
      bool first = true;
      for (const Source& source : *message.info.sources) {
        if (!first) lines += "\n";
        first = false;
        lines += "- ";
        if (source.title) lines += *source.title + " · ";
        lines += source.url;
      }
      part(std::move(lines));
    }
  }
  // Files and the error are written in the brief view as well, so an outline still shows what was
  // attached and which reply failed.
  std::string files;
  auto line = [&](const std::string& text) {
    if (!files.empty()) files += "\n";
    files += text;
  };
  if (message.info.images) {
    for (const std::string& picture : *message.info.images) line("- Picture · `" + picture + "`");
  }
  if (message.info.files) {
    for (const Attachment& file : *message.info.files) {
      line("- " + file.name + " (" + std::string(kindName(file.kind)) + ") · `" + file.id + "`");
    }
  }
  part(std::move(files));
  if (!message.error.empty()) part("Error: " + message.error);

  std::string joined;
  for (const std::string& p : parts) {
    if (!joined.empty()) joined += "\n\n";
    joined += p;
  }
  return joined;
}

// Facts that go without saying are left out: no "run" for a message that stands alone in its run,
// and no "state" for a complete one. Timings and token counts appear only on assistant messages in
// full view.
std::string ChatReader::attributes(const Entry& entry, bool brief) const {
  const Message& m = *entry.node;
  const bool assistant = m.role == Role::assistant;
  std::string out;
  out.reserve(192);
  auto attribute = [&](std::string_view name, std::string_view value) {
    if (!out.empty()) out.push_back(' ');
    out.append(name).append("=\"");
    appendEscaped(out, value);
    out.push_back('"');
  };
  attribute("id", number(m));
  if (m.parent) attribute("parent", number(*m.parent));
  attribute("role", name(m.role));
  if (assistant) attribute("model", m.model);
  if (m.instruction) attribute("instruction", m.instruction->name);
  if (entry.total > 1)
    attribute("run", std::to_string(entry.run) + " of " + std::to_string(entry.total));
  if (m.state != RunState::complete) attribute("state", name(m.state));
  if (brief) attribute("view", "opening");
  const MessageInfo& info = m.info;
  if (assistant && m.state == RunState::streaming) {
    const TranscriptContent content = transcriptContent(m);
    // Answer text outranks reasoning: a reply that has both is "writing". A recorded first thought
    // is enough for "reasoning", even when no reasoning text can be shown.
    attribute("phase", !content.answer.empty()                           ? "writing"
                       : info.firstThought || !content.reasoning.empty() ? "reasoning"
                                                                         : "starting");
  }
  if (assistant && !brief && info.started) {
    // A reply still active is measured up to now, so its elapsed time grows from one reading to
    // the next. One that is neither active nor has an end gets no elapsed time at all.
    std::optional<Date> end = info.ended;
    if (!end && isActive(m.state)) end = Date::now();
    if (end) attribute("elapsed_ms", milliseconds(end->since(*info.started)));
    if (info.firstThought)
      attribute("first_thought_ms", milliseconds(info.firstThought->since(*info.started)));
    if (info.firstOutput)
      attribute("first_output_ms", milliseconds(info.firstOutput->since(*info.started)));
  }
  if (assistant && !brief && info.usage) {
    const Usage& usage = *info.usage;
    if (usage.prompt_tokens) attribute("input_tokens", std::to_string(*usage.prompt_tokens));
    if (usage.completion_tokens)
      attribute("output_tokens", std::to_string(*usage.completion_tokens));
    if (usage.completion_tokens_details && usage.completion_tokens_details->reasoning_tokens) {
      attribute("reasoning_tokens",
                std::to_string(*usage.completion_tokens_details->reasoning_tokens));
    }
  }
  if (info.agent) {
    attribute("client", info.agent->name);
    if (info.agent->cwd) attribute("cwd", *info.agent->cwd);
  }
  return out;
}

void ChatReader::append(const Entry& entry, bool brief, const std::string& tag,
                        ReaderPages& pages) const {
  pages.message(tag, attributes(entry, brief), body(*entry.node, brief));
}

// Picks a name that the messages do not use as a tag, since one that does could seem to close its
// own message or open another. If "quorl-message" and "quorl-message-1" are both in use, the
// result is "quorl-message-2".
std::string ChatReader::messageTag() const {
  std::set<std::string, std::less<>> used;
  auto collect = [&](const std::string& text) {
    // Every match holds the name literally, so only the rare text that does is searched.
    if (text.find("quorl-message") == std::string::npos) return;
    // A name at the very end of a body still becomes a tag once the closing line follows it.
    static const Regex tagName("</?(quorl-message(?:-[0-9]+)?)(?=[\\s/>]|$)");
    tagName.forEachMatch(text, [&](const Regex::Match& match) {
      used.emplace(match.group(text, 1));
      return true;
    });
  };
  for (const Message& m : tree) {
    std::optional<std::string> full;
    if (partsMayHoldAngle(m, reasoning, tools)) full = body(m, false);
    // A prompt's branch label comes from its text or a file name, which its body holds too.
    if ((!full || full->find('<') == std::string::npos) &&
        (m.role == Role::user || branchLabel(m, 24).find('<') == std::string::npos))
      continue;
    // Still unset when only the label of an assistant message holds "<"; the full and the brief
    // body are then both searched.
    if (!full) full = body(m, false);
    collect(*full);
    collect(body(m, true));
  }
  if (!used.contains("quorl-message")) return "quorl-message";
  // Ends after at most one try more than there are names in `used`.
  for (int n = 1;; ++n) {
    std::string candidate = "quorl-message-" + std::to_string(n);
    if (!used.contains(candidate)) return candidate;
  }
}

std::string ChatReader::header(bool focused) const {
  // Shortened before it is escaped, so the cut cannot fall inside a character reference. The limit
  // applies only to a focused reading.
  const std::string shown = focused ? graphemePrefix(title, 200) : title;
  return "# " + escaped(shown) + " · <" + link.string() + ">";
}

std::vector<std::string> ChatReader::read(const std::optional<std::string>& focus) const {
  const std::string tag = messageTag();
  // What to do with an entry: write it brief or in full, and whether to go down to its children.
  struct Step {
    bool brief;
    bool descend;
  };
  // Pre-order: each message, then its whole subtree, then its next sibling. `stop` ends the walk
  // after the message it was asked about.
  auto walk = [&](std::vector<Entry> first, ReaderPages& pages,
                  const std::function<Step(const Entry&)>& decide,
                  const std::function<bool()>& stop) {
    // Siblings are stacked in reverse so that the first one is popped first. With roots A and B, A
    // comes off, its children go on top of B, and B waits until all of them are done. Keeping the
    // stack here means that a very long chain of messages does not deepen the call stack.
    std::vector<Entry> stack(first.rbegin(), first.rend());
    while (!stack.empty()) {
      const Entry entry = stack.back();
      stack.pop_back();
      const Step step = decide(entry);
      append(entry, step.brief, tag, pages);
      if (stop && stop()) return;
      if (!step.descend) continue;
      auto children = entries(tree.children(entry.node->id), entry.depth + 1);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  };

  if (!focus) {
    const auto roots = tree.children(std::nullopt);
    // True for one prompt whose other messages are all assistant replies directly under it. A
    // prompt with three replies qualifies; a follow-up prompt, or a chat without messages, does
    // not.
    bool single = roots.size() == 1 && roots.front().role == Role::user;
    for (const Message& m : tree) {
      if (!single) break;
      if (&m == &roots.front()) continue;
      single = m.role == Role::assistant && m.parent == roots.front().id;
    }
    ReaderPages pages;
    pages.add(header(false), "Chat");
    walk(
        entries(roots, 0), pages,
        [](const Entry&) {
          return Step{false, true};
        },
        [&] { return !single && !pages.pages().empty(); });
    // A single exchange is written in full whatever its length, because the stop condition above
    // ignores it. Any other chat keeps this form only while `pages()` is empty.
    if (single || pages.pages().empty()) return pages.take();

    // Starts over with fresh pages; what the full walk had written so far is discarded.
    ReaderPages outline;
    outline.add(header(false) + std::string(outlineNote), "Chat");
    walk(
        entries(roots, 0), outline,
        [](const Entry&) {
          return Step{true, true};
        },
        nullptr);
    return outline.take();
  }

  const Message* focused = tree.find(*focus);
  if (!focused) throw AppError(std::string(missingMessage));
  ReaderPages pages;
  const ChatLink picked{.chat = link.chat, .message = number(*focus), .isShort = link.isShort};
  pages.add(header(true) + "\n\nPicked turn · <" + picked.string() + ">", "Chat");

  // The highest message of the turn written in full; the path at the end starts from its parent.
  const Message* top = focused;
  // Take a prompt P with the replies A and B, and B in focus: B comes first in full, then P in
  // full, then the messages under B as openings, and last A as an opening.
  if (focused->role == Role::assistant) {
    const Message* parent = focused->parent ? tree.find(*focused->parent) : nullptr;
    const auto siblings = entries(tree.children(focused->parent), 0);
    // Going through the siblings, rather than writing the focused message directly, keeps its
    // place in its run, such as "2 of 3".
    for (const Entry& entry : siblings) {
      if (entry.node == focused) append(entry, false, tag, pages);
    }
    // When the parent is missing or is not a prompt, `top` stays at the focused message, and such
    // a parent is left to the path below.
    if (parent && parent->role == Role::user) {
      append(Entry{parent, 0, 1, 1}, false, tag, pages);
      top = parent;
    }
    for (const Entry& entry : entries(tree.children(focused->id), 0))
      append(entry, true, tag, pages);
    for (const Entry& entry : siblings) {
      if (entry.node != focused && entry.node->role == Role::assistant)
        append(entry, true, tag, pages);
    }
  } else {
    // The focused message and its direct replies are written in full, the next messages down as
    // openings, and nothing deeper. For prompt P, reply A, follow-up Q and its reply B, that is P
    // and A in full, Q as an opening, and B not at all.
    walk(
        {Entry{focused, 0, 1, 1}}, pages,
        [](const Entry& entry) {
          if (entry.depth == 0) return Step{false, true};
          if (entry.depth == 1 && entry.node->role != Role::user) return Step{false, true};
          return Step{true, false};
        },
        nullptr);
  }

  if (top->parent) {
    const Tree::Path ancestors = tree.ancestors(*top->parent);
    if (!ancestors.empty()) {
      pages.add("**Path to this exchange**", "Path");
      for (const Message* ancestor : ancestors) {
        // The siblings are fetched only to learn the ancestor's place in its run; they are not
        // written themselves.
        for (const Entry& entry : entries(tree.children(ancestor->parent), 0)) {
          if (entry.node == ancestor) append(entry, true, tag, pages);
        }
      }
    }
  }
  return pages.take();
}

} // namespace quorl
