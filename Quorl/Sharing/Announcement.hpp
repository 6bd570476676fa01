#pragma once

// The text and target of one run-finished notification, and the decision whether the replies that
// just settled deserve one. Toolkit-free: the desktop's notification server only shows what
// `notificationText` makes of an announcement.
//
// Invariants (kept by `Announcement::finished`):
// - At most one announcement per settling of the run queue; none when the preference is off or
//   the application is active (the user sees the replies arrive), and none for replies the user
//   stopped or replies of hidden chats. What is not announced is not announced later.
// - `chat` and `message` name the first reply kept, in the order the queue reported them.

#include "QuorlCore/Runs/ChangeHub.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;

struct Announcement {
  std::string chat;
  std::string message;
  std::string title;
  std::string subtitle;
  std::string body;

  friend bool operator==(const Announcement&, const Announcement&) = default;

  // What `finished` reads of the application, so the decision runs without a window.
  struct Context {
    // `Preferences::notify`.
    bool notify = true;
    // Whether the chat carries a hidden tag; a throw drops only that chat's replies.
    std::function<bool(const std::string& chat)> isHidden;
    // Whether the application is the active one.
    std::function<bool()> inFront;
    // The chat's title in the store's list; none when the list lacks the chat.
    std::function<std::optional<std::string>(const std::string& chat)> title;
    // The locale the failed models' names are listed in.
    std::string locale;
  };

  // The one announcement for the replies that settled, oldest first; none when nothing is worth
  // telling.
  static std::optional<Announcement> finished(const std::vector<EndedRun>& settled,
                                              const Context& context);
  // The same with the context of a window's store (its preferences, library and chat list) and
  // the application's state.
  static std::optional<Announcement> finished(const std::vector<EndedRun>& settled,
                                              Workspace& window, std::function<bool()> inFront);
};

// How many characters of a single answer the body shows.
inline constexpr std::size_t announcedAnswerLength = 200;

// The label of the notification's one action, which brings the chat forward.
inline constexpr std::string_view showChatAction = "Show Chat";

// What a desktop notification server shows: the title as summary, and the subtitle (when there is
// one) on the line above the body. With `markup` the server renders a markup subset, so both are
// escaped.
struct NotificationText {
  std::string summary;
  std::string body;
  friend bool operator==(const NotificationText&, const NotificationText&) = default;
};
NotificationText notificationText(const Announcement& announcement, bool markup);

// "&", "<", ">", the double and the single quote as character references, "&" first, so that a
// server rendering markup shows the text as it is.
std::string markupEscaped(std::string_view text);

} // namespace quorl
