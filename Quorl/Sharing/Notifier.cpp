/*
 * Turns an announcement into a desktop notification in two asynchronous steps: `post` asks for the
 * server's capabilities, then `deliver` shapes the notification to them and sends it. The
 * identifier the server answers with becomes the key in `shown_`, which clicks, replacement and
 * withdrawal all work from. `install` connects the signals, so clicks and closings go unheard
 * until it has run.
 */
#include "Quorl/Sharing/Notifier.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

Notifier::Notifier(std::shared_ptr<NotificationPort> port) : port_(std::move(port)) {}

void Notifier::install(bool requestingPermission) {
  actionWatch_ = port_->actionInvoked.connect([this](std::uint32_t id, const std::string& key) {
    // Only the whole notification's action opens; a server may offer other keys of its own.
    if (key != "default") return;
    const auto found = shown_.find(id);
    if (found == shown_.end()) return;
    // Copied, because `open` may lead to `withdrawAll`, which empties `shown_` and would leave a
    // reference dangling.
    const Target target = found->second;
    if (open) open(target.chat, target.message);
  });
  closeWatch_ = port_->closed.connect([this](std::uint32_t id) { shown_.erase(id); });
  if (!requestingPermission) return;
  std::weak_ptr<State> alive = alive_;
  port_->capabilities([this, alive](const std::optional<std::vector<std::string>>& capabilities) {
    if (!alive.expired()) serverAnswered(capabilities.has_value());
  });
}

bool Notifier::serverAnswered(bool answered) {
  if (answered) {
    // A server that went away and came back is worth one more line when it goes again.
    logged_ = false;
    return true;
  }
  if (!logged_ && log) log(std::string(missingServer));
  logged_ = true;
  return false;
}

void Notifier::post(const Announcement& announcement) {
  std::weak_ptr<State> alive = alive_;
  port_->capabilities(
      [this, alive, announcement](const std::optional<std::vector<std::string>>& capabilities) {
        // The lifetime test comes first: `serverAnswered` touches members, so it must not run once
        // the notifier is gone.
        if (alive.expired() || !serverAnswered(capabilities.has_value())) return;
        deliver(announcement, *capabilities);
      });
}

void Notifier::deliver(const Announcement& announcement,
                       const std::vector<std::string>& capabilities) {
  const auto can = [&](std::string_view capability) {
    return std::ranges::find(capabilities, capability) != capabilities.end();
  };
  const NotificationText text = notificationText(announcement, can("body-markup"));
  DesktopNotification notification{.summary = text.summary, .body = text.body};
  if (can("actions")) notification.actions = {"default", std::string(showChatAction)};
  // `replaces` stays 0, meaning a new notification, when the chat has none on screen.
  for (const auto& [id, target] : shown_) {
    if (target.chat == announcement.chat) notification.replaces = id;
  }
  std::weak_ptr<State> alive = alive_;
  const std::uint32_t replaced = notification.replaces;
  port_->notify(notification,
                [this, alive, replaced, target = Target{announcement.chat, announcement.message}](
                    std::optional<std::uint32_t> id) {
                  if (alive.expired() || !serverAnswered(id.has_value())) return;
                  // The old entry goes before the new one is stored, as the server may reuse the
                  // identifier: replacing 7 and getting 7 back in the other order would erase the
                  // fresh entry.
                  if (replaced != 0) shown_.erase(replaced);
                  shown_[*id] = target;
                });
}

void Notifier::withdrawAll() {
  // Forgotten first: a close may report back before it returns.
  const std::map<std::uint32_t, Target> withdrawn = std::exchange(shown_, {});
  for (const auto& [id, target] : withdrawn) port_->close(id);
}

} // namespace quorl
