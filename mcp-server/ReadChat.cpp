/*
 * Turns the arguments of a chat reading call into pages of text. The address is first resolved to
 * a readable chat, with an optional turn and an optional cited passage. A passage together with a
 * turn gives a short excerpt around the cited words; anything else loads the message tree and
 * leaves the layout to ChatReader. Waiting for replies is a separate step that polls the database
 * and gives back no chat text, so it has to run before the read that should show the finished
 * replies.
 */
#include "mcp-server/ReadChat.hpp"

#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "mcp-server/ChatReader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace quorl {
namespace {

constexpr std::string_view goneChat = "That chat is no longer in the library";
constexpr std::string_view goneMessage = "That message is no longer in this chat";
// Both limits apply to each side of a cited passage, first the scalars and then the lines, so the
// tighter one decides.
constexpr std::size_t contextScalars = 320;
constexpr std::size_t contextLines = 4;

// A missing value or one that is not a boolean counts as false.
bool flag(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = arguments.find(key);
  return value && value->boolean() && *value->boolean();
}

// The last (or first) few lines of a text, empty lines counted.
std::string_view lastLines(std::string_view text, std::size_t count) {
  // Walks back one newline at a time: for "a\nb\nc" and 2 it finds index 3, then index 1, and
  // returns "b\nc". After a final newline the empty rest counts as a line. The check for 0 keeps
  // at - 1 from wrapping round, which would search the whole text again.
  std::size_t at = text.size();
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    if (newline == std::string_view::npos) return text;
    if (n + 1 == count) return text.substr(newline + 1);
    at = newline;
  }
  return text;
}

// The newline that ends the last wanted line is left out: "a\nb\nc" and 2 give "a\nb". A text with
// fewer lines comes back whole.
std::string_view firstLines(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return text;
    if (n + 1 == count) return text.substr(0, newline);
    at = newline + 1;
  }
  return text;
}

// A text as a turn number is stored: digits without a leading zero. Anything else names no number,
// though SQLite would compare "007" or " 7" equal to 7.
bool isTurnNumber(std::string_view text) {
  // Eighteen digits always fit a signed 64-bit integer. The test of the first character also
  // refuses "0" itself.
  return !text.empty() && text.size() <= 18 && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The chat's turn numbers in one pass over its rows.
ChatReader::Numbers turnNumbers(Library& library, const std::string& chat, const Tree& tree) {
  ChatReader::Numbers numbers;
  // Sized up front so that every tree position can be indexed; turns without a number keep an
  // empty string.
  numbers.byPosition.resize(tree.size());
  // Read in place: a long chat has thousands of rows, and none needs a copy of its turn id. The
  // tree's ids were repaired as they were read, and so are the turns here.
  std::string repairedTurn;
  // A buffer of its own, since both views are in use at once and a shared one could be overwritten
  // by the second column.
  std::string repairedNumber;
  library.eachStep("SELECT turn,number FROM turn_ref WHERE chat=?", {chat},
                   [&](sqlite3_stmt* statement) {
                     const std::optional<std::string_view> turn =
                         Library::columnView(statement, 0, repairedTurn);
                     const std::optional<std::string_view> number =
                         Library::columnView(statement, 1, repairedNumber);
                     if (!turn || !number) return;
                     const auto position = tree.position(*turn);
                     // A turn outside the tree (a pruned parent) may still be named as a parent.
                     std::string& kept = position ? numbers.byPosition[*position]
                                                  : numbers.outside[std::string(*turn)];
                     // The first number met for a turn stays; later rows for the same turn are
                     // ignored. It is copied because the view does not outlast the row.
                     if (kept.empty()) kept = *number;
                   });
  return numbers;
}

// Needs both the focus and the passage of the target, which are dereferenced unchecked; pages()
// tests for them before calling.
std::vector<std::string> excerpt(Library& library, const ChatTarget& target) {
  // The chat's own deleted branches, not the library's: one message costs its chat's marks.
  // The test's own statement names its messages m: the outer one is t.
  static const std::string sql = "SELECT t.role,t.model,t.body,t.state FROM message t WHERE "
                                 "t.chat=? AND t.id=? AND " +
                                 PrunedBranches::outsidePrunedBranches("t.chat", "t.id");
  const SQLRows rows = library.query(sql, {target.id, *target.focus});
  // No row, a null role and an unknown role all end in the same "no longer in this chat" error.
  const std::optional<Role> role =
      rows.empty() || !rows[0][0] ? std::nullopt : roleNamed(*rows[0][0]);
  if (!role) throw AppError(std::string(goneMessage));
  Message message;
  message.role = *role;
  message.text = rows[0][2].value_or("");
  // A state this build does not know reads as complete: the text is what the excerpt needs.
  message.state = runStateNamed(rows[0][3].value_or("")).value_or(RunState::complete);
  // The passage is located in the answer part of the message, not in the stored body, so the
  // offsets below are valid for this string only.
  const std::string answer = transcriptContent(message).answer;

  const ChatLink turn = ChatLinks(library).publicLink(target.id, target.focus);
  auto range = target.passage->range(answer);
  // The error carries the turn's link so that the caller can still open the whole message.
  if (!range) throw AppError("The cited text has changed. Full turn · <" + turn.string() + ">");
  const std::string_view text = answer;
  const std::size_t beforeStart = ReaderPages::scalarsBack(text, range->begin, contextScalars);
  const std::size_t afterEnd = ReaderPages::scalarsForward(text, range->end, contextScalars);
  const std::string_view before =
      lastLines(text.substr(beforeStart, range->begin - beforeStart), contextLines);
  const std::string_view after =
      firstLines(text.substr(range->end, afterEnd - range->end), contextLines);
  // Replies are labelled with their model, other messages with their role.
  const std::string label =
      *role == Role::assistant ? rows[0][1].value_or("") : std::string(name(*role));
  std::string page = graphemePrefix(target.title, 200) + " · " + label + "\nFull turn · <" +
                     turn.string() + ">\n\n";
  // The three pieces are adjacent views of the same answer, so joined without separators they read
  // as one unbroken stretch.
  page.append(before).append(text.substr(range->begin, range->end - range->begin)).append(after);
  return {std::move(page)};
}

} // namespace

// Resolves the address, then the focus, and throws if the chat is not readable or the two name
// different messages. Whether the focused message still exists is left to the code that reads it.
ChatTarget ReadChat::target(Library& library, const JSONObject& arguments) {
  const std::string text = stringMember(arguments, "chat").value_or("");
  ChatLinks links(library);
  const ChatLink resolved = links.readableAddress(text);
  // The title is sought among readable chats only, so this query is also the check that the chat
  // may be read.
  static const std::string titleQuery =
      "SELECT title FROM (" + std::string(TagStore::readableChats) + ") WHERE id=?";
  const SQLRows titles = library.query(titleQuery, {resolved.chat});
  if (titles.empty() || !titles[0][0]) throw AppError(std::string(goneChat));

  ChatTarget target;
  target.id = resolved.chat;
  target.title = *titles[0][0];
  target.link = links.publicLink(resolved.chat);
  // Remembers whether the caller used the chat's id or the long link form, which settles below how
  // an ambiguous focus is read.
  const bool namedByID = text == target.id || lowercased(text).starts_with("quorl://chat/");
  if (const auto focus = stringMember(arguments, "focus")) {
    // Only the rows the focus could name are looked up, not the chat's every number.
    std::optional<std::string> numbered;
    bool isTurnID = false;
    if (target.link.isShort) {
      if (isTurnNumber(*focus)) {
        const SQLRows turns = library.query(
            "SELECT turn FROM turn_ref WHERE chat=? AND number=? AND turn IS NOT NULL",
            {target.id, *focus});
        if (!turns.empty()) numbered = turns[0][0];
      }
      // Only ids that have a number count here. A message without one needs no test, as its id is
      // used unchanged when no number matches.
      isTurnID = !library
                      .query("SELECT 1 FROM turn_ref WHERE chat=? AND turn=? AND number IS NOT "
                             "NULL LIMIT 1",
                             {target.id, *focus})
                      .empty();
    }
    // A focus of "12" may be both one turn's id and another turn's number. A caller who named the
    // chat by id gets the turn with that id; any other caller gets turn number 12.
    if (namedByID && isTurnID) {
      target.focus = *focus;
    } else {
      target.focus = numbered ? *numbered : *focus;
    }
    // Compared after a number has become an id, so a link and a number for the same turn agree.
    if (resolved.message && *resolved.message != *target.focus)
      throw AppError("The link and focus name different messages");
  } else {
    // May be empty, which means the whole chat.
    target.focus = resolved.message;
  }
  target.passage = resolved.passage;
  return target;
}

std::vector<std::string> ReadChat::pages(Library& library, const JSONObject& arguments) {
  ChatTarget target = ReadChat::target(library, arguments);
  if (target.passage && target.focus) return excerpt(library, target);
  ChatReader reader;
  reader.title = std::move(target.title);
  reader.link = target.link;
  reader.tree = Tree(ChatStore(library).messages(target.id));
  // Needs the finished tree, because the numbers are stored by tree position.
  if (target.link.isShort) reader.numbers = turnNumbers(library, target.id, reader.tree);
  reader.reasoning = flag(arguments, "reasoning");
  reader.tools = flag(arguments, "tools");
  return reader.read(target.focus);
}

// Returns the models of the replies still unfinished, or nothing once all have settled. The
// database is queried at least once, even when no time is left.
std::vector<std::string> ReadChat::waitForReplies(Library& library, const std::string& chat,
                                                  const std::string& turn, std::int64_t seconds,
                                                  const Sleep& sleep) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::seconds(seconds);
  // The turn may be a reply itself or the prompt whose replies are awaited. A deleted turn or an
  // unreadable chat matches no row, so the wait ends at once.
  static const std::string sql =
      "SELECT t.model,t.state FROM message t WHERE t.chat=? AND t.role='assistant' AND (t.id=? "
      "OR t.parent=?)\nAND " +
      PrunedBranches::outsidePrunedBranches("t.chat", "t.id") + " AND t.chat IN (SELECT id FROM (" +
      std::string(TagStore::readableChats) + "))";
  while (true) {
    const SQLRows rows = library.query(sql, {chat, turn, turn});
    std::vector<std::string> pending;
    bool awaitingTool = false;
    for (const SQLRow& row : rows) {
      const std::string state = row[1].value_or("");
      awaitingTool = awaitingTool || state == "awaitingTool";
      // A reply without a model name is not counted and cannot prolong the wait.
      if ((state == "queued" || state == "streaming") && row[0] && !row[0]->empty())
        pending.push_back(*row[0]);
    }
    const auto left = std::chrono::duration<double>(deadline - Steady::now());
    // One reply awaiting a tool ends the wait even while others are still streaming; those are
    // returned as pending.
    if (pending.empty() || left.count() <= 0 || awaitingTool) return pending;
    // Near the deadline the nap shrinks: with 0.05 seconds left it lasts 0.05, and the states are
    // read once more before returning.
    const auto nap = std::min(left, std::chrono::duration<double>(0.2));
    // A supplied sleep replaces only the pause. The deadline still follows the steady clock.
    if (sleep) {
      sleep(nap);
    } else {
      std::this_thread::sleep_for(nap);
    }
  }
}

std::vector<std::string> readChatPages(Library& library, const ToolRequest& call) {
  return ReadChat::pages(library, call.arguments);
}

void waitForFocusedReplies(Library& library, const ToolRequest& call) {
  const JSONValue* wait = call.arguments.find("wait_seconds");
  // A missing, non-numeric or unrepresentable value becomes 0, which means no wait and no look at
  // the target.
  const std::int64_t seconds = wait && wait->number() ? wait->number()->int64().value_or(0) : 0;
  if (seconds <= 0) return;
  const ChatTarget target = ReadChat::target(library, call.arguments);
  if (!target.focus) throw AppError("Waiting needs a turn link or a focus.");
  // The pending models are dropped: running out of time is no error, and a read that follows shows
  // the replies as they then stand.
  ReadChat::waitForReplies(library, target.id, *target.focus, seconds);
}

} // namespace quorl
