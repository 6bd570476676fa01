#pragma once

// What the application-wide mouse monitor does with a left press in a chat window, before the
// views get it: whether it forgets the first press of a double click on text, whether it routes
// the press to the message under it, and what a press does while the picture viewer is open.

namespace quorl {

struct MouseRouting {
  // A left press as the monitor sees it.
  struct Press {
    int clickCount = 1;
    // Control or Alt held (the desktop's forms of the modifiers that keep a press to itself).
    bool modifier = false;
    // Inside the window's content, below the strip.
    bool insideContent = true;
    // A drawer, a detail panel, the picture viewer or a reply comparison is shown.
    bool overlay = false;
    // The press only ends a text selection.
    bool clickClearsText = false;
  };

  // Only the second press of a double click keeps the remembered first one.
  static bool forgetsFirstTextClick(const Press& press) { return press.clickCount != 2; }

  static bool routesToMessage(const Press& press) {
    return !press.clickClearsText && !press.overlay && !press.modifier && press.insideContent;
  }

  // A press while the picture viewer is open.
  enum class Lightbox { pass, closeAndPass, closeAndSwallow };
  static Lightbox lightboxPress(bool lightboxShown, bool onPicture, bool aboveContent) {
    if (!lightboxShown || onPicture) return Lightbox::pass;
    // A press on the strip still reaches the tabs and buttons.
    return aboveContent ? Lightbox::closeAndPass : Lightbox::closeAndSwallow;
  }
};

} // namespace quorl
