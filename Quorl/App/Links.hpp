#pragma once

// What reaches the application from outside a window: chat links ("quorl:" links handed over by
// the desktop, a browser or a second launch) and text dropped on a window, which starts a draft.
// Toolkit-free, so the delegate only forwards to it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;

inline constexpr std::string_view notAChatLink = "That isn’t a Quorl chat link";

// Links that arrive before the launch has made the first workspace wait here, in arrival order,
// until the launch opens them; afterwards links pass straight through.
class LinkQueue {
 public:
  // The links to open now: none while the first workspace does not exist (they are kept).
  std::vector<std::string> receive(std::vector<std::string> links, bool haveWorkspace);
  // Hands the waiting links over, oldest first, and forgets them.
  std::vector<std::string> takePending();
  const std::vector<std::string>& pending() const { return pending_; }

 private:
  std::vector<std::string> pending_;
};

// Opens `url` in `workspace`: closes its panel and picture viewer, then shows the chat, message
// and cited passage the link names. A text that is no chat link, or a link the library can't
// resolve, leaves a notice in the workspace instead; nothing throws.
void openLink(std::string_view url, Workspace& workspace);

// Starts a draft of `text` (text dropped on a window): in `current` when it shows a blank chat,
// else in a new foreground tab with a blank chat (through the workspace's `openTab`), else in a
// blank chat opened in `current`. Returns the workspace whose composer took the text; none when
// the text is empty, or when opening failed (the failure is `current`'s notice and the text is
// dropped).
std::shared_ptr<Workspace> startDraft(const std::string& text, Workspace& current);

} // namespace quorl
