#pragma once

// The small interfaces through which the toolkit-free workspace reaches the desktop. The Qt layer
// implements them; tests use doubles. Each holds only what the workspace asks of it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorl {

// The window (and tab strip) that holds a workspace.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Whether the window is the key window.
  virtual bool isKeyWindow() const = 0;
  // Shows the tab that holds the workspace, deminiaturizes its window, makes it key and orders
  // it front.
  virtual void bringToFront() = 0;
};

// The composer's text view, as the debounced draft save sees it.
class ComposerView {
 public:
  virtual ~ComposerView() = default;
  // An input method's composition that is not committed yet.
  virtual bool hasMarkedText() const = 0;
};

// Drafts open in an external editor. Until that editor round trip exists, the store holds the
// null form, which edits nothing.
class ExternalDrafts {
 public:
  virtual ~ExternalDrafts() = default;
  virtual bool isEditing(std::string_view /*chat*/) const { return false; }
};

// The modal file panels of a window. Each returns the file the user chose, or none when the user
// cancelled. `type` is a file name extension ("json"): the only kind the panel offers.
class FilePanels {
 public:
  virtual ~FilePanels() = default;
  // An existing file; folders cannot be chosen.
  virtual std::optional<std::filesystem::path> chooseFile(std::string_view type) = 0;
  // Where to save a new file, the name field filled with `name`.
  virtual std::optional<std::filesystem::path> chooseDestination(std::string_view type,
                                                                 std::string_view name) = 0;
};

} // namespace quorl
