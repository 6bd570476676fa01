#pragma once

// What the settings window does with the preferences while it shows a window's settings: every
// change of the store's preferences, by a page's control or by anything else, is saved once, and
// showing the window saves nothing. Controls only change the store's value; this writes it.

#include "QuorlCore/Platform/Signal.hpp"

namespace quorl {

class Workspace;
struct Preferences;

class SettingsSaving {
 public:
  explicit SettingsSaving(Workspace& m);

  // The look to apply again when the window closes: the preferences with the window's zoom.
  Preferences closingLook() const;

 private:
  Workspace& m_;
  ScopedConnection watch_;
};

} // namespace quorl
