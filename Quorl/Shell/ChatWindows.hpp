#pragma once

// What the window shell decides about workspaces when tabs and windows come and go: making a
// workspace current, what closing a tab or a window saves and deletes, which workspace survives
// the last window, what detaching a workspace ends, which window comes forward after one closes,
// and the reading width a window fits to. The shell's widgets call these and do the rest.
//
// Invariants kept here:
// - A blank chat is deleted only together with reading the chat list again, in one transaction,
//   and never the survivor's: the workspace kept after the last window closes shows it again.
// - A workspace detached without keep is out of the store's registry, and a charge recovery it
//   had pending goes on in another window on the chat, when one is open.

#include <algorithm>
#include <optional>
#include <vector>

namespace quorl {

class Workspace;

struct ChatWindows {
  // Makes `w` the store's front workspace and records it: the trace event "window.select", then,
  // outside the Trash, the library's "last" chat and this desktop's reading place. A failure
  // becomes w's notice; `w` is current anyway.
  static void becomeCurrent(Workspace& w);

  // Before a tab closes: its draft and reading place, then its chat when blank. Throws the first
  // failure; the tab then stays.
  static void closingTab(Workspace& w);

  // Before a window closes with `tabs`: every tab's draft and reading place, then the blank chats
  // of all but `survivor` in one transaction. Throws the first failure; the window then stays.
  static void closingWindow(const std::vector<Workspace*>& tabs, const Workspace* survivor);

  // The workspace that survives a window's closing: its selected tab's, when it is the only chat
  // window; none otherwise.
  static Workspace* survivor(bool onlyChatWindow, Workspace* selected) {
    return onlyChatWindow ? selected : nullptr;
  }

  // Ends what `w` shows outside its tab: its drawer, panel and picture viewer. Unless `keep`, it
  // leaves the store's registry with its pending pastes, the other windows on its chat list their
  // recoverable drafts again, and a pending charge recovery moves to one of them.
  static void detach(Workspace& w, bool keep);

  // The window that comes forward when one closes: the first of `frontToBack` still open, else
  // any open one, else none.
  template <class Window>
  static std::optional<Window> nextWindow(const std::vector<Window>& frontToBack,
                                          const std::vector<Window>& open) {
    for (const Window& window : frontToBack) {
      if (std::find(open.begin(), open.end(), window) != open.end()) return window;
    }
    if (!open.empty()) return open.front();
    return std::nullopt;
  }

  // The width of a window that shows w's reading column (`column` points, from w's effective
  // preferences) and its inspector when shown outside the Trash, on a screen whose visible
  // width is `screenWidth` when known.
  static double readingWindowWidth(const Workspace& w, double column,
                                   std::optional<double> screenWidth);
};

} // namespace quorl
