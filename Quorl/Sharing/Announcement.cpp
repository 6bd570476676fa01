/*
 * Turns a batch of ended replies into at most one announcement, then into the strings a
 * notification server shows. The `Workspace` overload only fills a `Context` from the store and
 * hands over to the other `finished`, which filters the replies, picks the title from the number
 * of chats and the body from the number of replies. `notificationText` comes last and does the
 * escaping, so an `Announcement` holds raw text.
 */
#include "Quorl/Sharing/Announcement.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quorl {

namespace {

// The first `count` characters of the text with its words re-joined by single spaces. A long
// answer is read only as far as those need: a prefix whose re-joined words hold two characters more
// than wanted starts exactly as the whole text's do, as neither a trailing space nor a character
// cut at the prefix's end reaches back that far.
std::string leadingWords(std::string_view text, std::size_t count) {
  // The window doubles from 4096 bytes while the prefix yields too few characters, for instance
  // when it is mostly white space. For 200 wanted characters a prefix must give 202. The loop ends
  // at the latest when the window covers the text, which is then used whole.
  for (std::size_t window = 4096;; window *= 2) {
    if (window >= text.size()) return graphemePrefix(collapsedWhiteSpace(text), count);
    // Steps back over UTF-8 continuation bytes, whose top bits are 10, so the prefix does not end
    // inside a code point. `text[cut]` is in range, as the window is smaller than the text here.
    std::size_t cut = window;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::string collapsed = collapsedWhiteSpace(text.substr(0, cut));
    if (graphemeCount(collapsed) >= count + 2) return graphemePrefix(collapsed, count);
  }
}

} // namespace

std::optional<Announcement> Announcement::finished(const std::vector<EndedRun>& settled,
                                                   const Context& context) {
  // These cheap checks come before the hidden lookups. An unset `inFront` counts as not in front.
  if (!context.notify || (context.inFront && context.inFront())) return std::nullopt;
  // Each chat is asked once: a settling may hold many replies of one chat.
  std::map<std::string, bool, std::less<>> told;
  const auto worthTelling = [&](const std::string& chatID) {
    if (const auto known = told.find(chatID); known != told.end()) return known->second;
    bool tell = false;
    try {
      tell = !(context.isHidden && context.isHidden(chatID));
    } catch (const std::exception&) {
      // A chat whose hidden check fails is left out; the others are still announced.
    }
    told.emplace(chatID, tell);
    return tell;
  };
  // The pointers refer into `settled`, which outlives this call; nothing here may copy or reorder
  // it.
  std::vector<const EndedRun*> kept;
  for (const EndedRun& ended : settled) {
    const RunState state = ended.reply.state;
    if (state == RunState::stopped || state == RunState::interrupted) continue;
    if (worthTelling(ended.chat)) kept.push_back(&ended);
  }
  if (kept.empty()) return std::nullopt;

  const EndedRun& first = *kept.front();
  // Counts distinct chats: two replies of one chat and one of another make three kept replies but
  // "Replies in 2 chats".
  std::set<std::string_view> chats;
  for (const EndedRun* ended : kept) chats.insert(ended->chat);

  Announcement announcement{.chat = first.chat, .message = first.reply.id};
  if (chats.size() == 1) {
    std::optional<std::string> title = context.title ? context.title(first.chat) : std::nullopt;
    announcement.title = title ? std::move(*title) : std::string(Chat::untitled);
  } else {
    announcement.title = "Replies in " + std::to_string(chats.size()) + " chats";
  }

  // A lone reply has room for detail: the model and error when it failed, otherwise the start of
  // its answer.
  if (kept.size() == 1) {
    if (first.reply.state == RunState::failed) {
      announcement.subtitle = ModelID::shortName(first.reply.model);
      announcement.body = "Failed: " + first.reply.error;
    } else {
      announcement.body = leadingWords(transcriptAnswer(first.reply), announcedAnswerLength);
    }
    return announcement;
  }

  // With several replies only failures are named, each model once and in the order first met. If A
  // fails, B finishes and A fails again, the body is "A failed"; if none failed, it stays empty.
  std::vector<std::string> failed;
  for (const EndedRun* ended : kept) {
    if (ended->reply.state != RunState::failed) continue;
    std::string name = ModelID::shortName(ended->reply.model);
    if (std::ranges::find(failed, name) == failed.end()) failed.push_back(std::move(name));
  }
  if (!failed.empty()) {
    announcement.body =
        (context.locale.empty() ? formatList(failed) : formatList(failed, context.locale)) +
        " failed";
  }
  return announcement;
}

// The lambdas hold the store by reference, which is sound because the context does not outlive
// this call. `locale` stays empty, so the names are joined by the `formatList` that takes no
// locale.
std::optional<Announcement> Announcement::finished(const std::vector<EndedRun>& settled,
                                                   Workspace& window,
                                                   std::function<bool()> inFront) {
  WorkspaceStore& store = window.store();
  Context context{.notify = store.prefs().get().notify, .inFront = std::move(inFront)};
  context.isHidden = [&store](const std::string& chatID) {
    return TagStore(store.library()).isHidden(chatID);
  };
  context.title = [&store](const std::string& chatID) -> std::optional<std::string> {
    const Chat* listed = store.chats().get().find(chatID);
    return listed ? std::optional<std::string>(listed->title) : std::nullopt;
  };
  return finished(settled, context);
}

NotificationText notificationText(const Announcement& announcement, bool markup) {
  const auto shown = [markup](std::string_view text) {
    return markup ? markupEscaped(text) : std::string(text);
  };
  // The summary and both parts of the body are escaped separately, and the line break is added
  // between them. It is left out when either part is empty, so the body has no blank line at its
  // start or end.
  NotificationText text{.summary = shown(announcement.title)};
  if (!announcement.subtitle.empty()) {
    text.body = shown(announcement.subtitle);
    if (!announcement.body.empty()) text.body += '\n';
  }
  text.body += shown(announcement.body);
  return text;
}

// One pass over the input means the ampersands it inserts are not escaped a second time: the three
// characters a<b become six. Bytes of multi-byte UTF-8 characters never equal these ASCII signs,
// so they pass through unchanged.
std::string markupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace quorl
