#pragma once

// Delivers announcements through the desktop's notification server and routes a click on one back
// to the chat it names. Toolkit-free: the server is reached through `NotificationPort`, whose
// session-bus form lives in the widgets and whose fake drives the tests.
//
// Invariants (kept by `post` and the port's signals):
// - A chat has at most one notification on screen: a later announcement for the chat replaces
//   the earlier one, as the chat is the notification's identity.
// - Only notifications this notifier delivered and the server has not closed are remembered; an
//   action on any other notification opens nothing.
// - A missing server costs one line in the log, once, and nothing else.

#include "Quorl/Sharing/Announcement.hpp"

#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// One notification as the server's Notify takes it; the application's name and icon are the
// port's.
struct DesktopNotification {
  // The notification this one takes the place of; 0 for a new one.
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
  // Action keys and labels, alternating.
  std::vector<std::string> actions;
  friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

// The desktop's notification server. Answers arrive later, on the main queue; a missing server
// answers none.
class NotificationPort {
 public:
  virtual ~NotificationPort() = default;
  // What the server can do ("actions", "body-markup", ...).
  virtual void
  capabilities(std::function<void(std::optional<std::vector<std::string>>)> answer) = 0;
  // Shows the notification; answers its identifier.
  virtual void notify(const DesktopNotification& notification,
                      std::function<void(std::optional<std::uint32_t>)> answer) = 0;
  virtual void close(std::uint32_t id) = 0;

  // The user chose an action (its key) of a notification.
  Signal<std::uint32_t, std::string> actionInvoked;
  // The server closed a notification: expired, dismissed, or asked to.
  Signal<std::uint32_t> closed;
};

class Notifier {
 public:
  explicit Notifier(std::shared_ptr<NotificationPort> port);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // What choosing a notification does: brings the chat forward at the reply. Nothing until the
  // application sets it.
  std::function<void(const std::string& chat, const std::string& message)> open;
  // Where the one line about a missing server goes.
  std::function<void(const std::string& line)> log;

  // Listens to the server; with `requestingPermission` (the user's preference) it also asks the
  // server what it can do, so a missing one is logged at launch rather than at the first reply.
  void install(bool requestingPermission);
  // Delivers the announcement, asking the server's capabilities first, as it may have changed
  // since the last one.
  void post(const Announcement& announcement);
  // Closes every notification still on screen; the application came to the front.
  void withdrawAll();

  // The sentence logged when no server answers.
  static constexpr std::string_view missingServer =
      "Notifications are off: no notification server answers on the session bus.";

 private:
  struct Target {
    std::string chat;
    std::string message;
  };
  // Answers that arrive after the notifier is gone find its state expired and do nothing.
  struct State {};
  // False when no server answered; logs that once.
  bool serverAnswered(bool answered);
  void deliver(const Announcement& announcement, const std::vector<std::string>& capabilities);

  std::shared_ptr<NotificationPort> port_;
  std::map<std::uint32_t, Target> shown_;
  bool logged_ = false;
  std::shared_ptr<State> alive_ = std::make_shared<State>();
  ScopedConnection actionWatch_;
  ScopedConnection closeWatch_;
};

} // namespace quorl
