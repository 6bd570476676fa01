#include "Quorl/Shell/Widgets/WindowShell.hpp"

#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <algorithm>

namespace quorl {

WindowShell::WindowShell() = default;

WindowShell::~WindowShell() {
  closeAll();
}

ChatWindow& WindowShell::openWindow(std::unique_ptr<TabModel> tab, bool /*autosave*/,
                                    ChatWindow* from, std::optional<QRect> frame) {
  auto window = std::make_unique<ChatWindow>(std::move(tab));
  window->resize(900, 720);
  if (frame) {
    window->setGeometry(*frame);
  } else if (from) {
    window->setGeometry(from->geometry().translated(24, 24));
  }
  ChatWindow& shown = *window;
  windows_.push_back(std::move(window));
  shown.show();
  select(shown);
  return shown;
}

void WindowShell::showMainWindow() {
  if (currentWindow_) {
    currentWindow_->raise();
    currentWindow_->activateWindow();
  }
}

Workspace* WindowShell::current() const {
  if (currentWindow_) return &currentWindow_->tab().workspace();
  return kept_.get();
}

ChatWindow* WindowShell::currentWindow() const {
  return currentWindow_;
}

std::vector<ChatWindow*> WindowShell::windows() const {
  std::vector<ChatWindow*> open;
  for (const auto& window : windows_) open.push_back(window.get());
  return open;
}

void WindowShell::closeAll() {
  currentWindow_ = nullptr;
  windows_.clear();
}

void WindowShell::select(ChatWindow& window) {
  if (currentWindow_ == &window) return;
  currentWindow_ = &window;
  Q_EMIT currentChanged();
}

} // namespace quorl
