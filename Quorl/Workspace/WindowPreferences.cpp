// The preferences as a window saves and shows them.

#include "Quorl/Workspace/WindowPreferences.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <algorithm>
#include <exception>

namespace quorl {

Preferences WindowPreferences::zoomedPreferences() const {
  Preferences shown = store_.prefs().get();
  shown.fontSize = std::max(std::min(shown.fontSize + store_.zoomOffset().get(), 30.0), 9.0);
  return shown;
}

void WindowPreferences::savePreferences() {
  Library& library = store_.library();
  try {
    library.transaction([&] { store_.prefs().get().store(library); });
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  // The change stays in memory and shows, written or not.
  store_.postPreferences(zoomedPreferences());
}

} // namespace quorl
