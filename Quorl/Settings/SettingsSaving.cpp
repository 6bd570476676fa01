/*
 * Connects the store's preference changes to savePreferences(); m_ is declared before watch_, so
 * it is set before the handler can run.
 */
#include "Quorl/Settings/SettingsSaving.hpp"

#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

namespace quorl {

SettingsSaving::SettingsSaving(Workspace& m)
    : m_(m), watch_(m.store().prefs().changed.connect(
                 [this](const Preferences&) { m_.preferences().savePreferences(); })) {}

Preferences SettingsSaving::closingLook() const {
  return m_.preferences().zoomedPreferences();
}

} // namespace quorl
