#pragma once

// The small interfaces through which the toolkit-free workspace reaches the desktop. The Qt layer
// implements them; tests use doubles. Each holds only what the workspace asks of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

struct ChatEditor;
class ChatExport;

// The window (and tab strip) that holds a workspace.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Whether the window is the key window.
  virtual bool isKeyWindow() const = 0;
  // Shows the tab that holds the workspace, deminiaturizes its window, makes it key and orders
  // it front.
  virtual void bringToFront() = 0;
  // Whether the workspace's tab is the selected one and its window is at least partly visible.
  virtual bool showsOnScreen() const { return isKeyWindow(); }
};

// The composer's text view, as the debounced draft save sees it.
class ComposerView {
 public:
  virtual ~ComposerView() = default;
  // An input method's composition that is not committed yet.
  virtual bool hasMarkedText() const = 0;
  // Makes the composer's text view the keyboard focus, when it is shown in a window.
  virtual void takeFocus() {}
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
  // Where to save an export, with the export's options beside the name field; the options edit
  // `chatExport` before the answer comes back. Without options to show, a plain destination.
  virtual std::optional<std::filesystem::path> chooseExportDestination(std::string_view type,
                                                                       std::string_view name,
                                                                       ChatExport& chatExport,
                                                                       bool markdown) {
    (void)chatExport;
    (void)markdown;
    return chooseDestination(type, name);
  }
};

// What was copied or dragged, as attachments see it. A window adapts its toolkit's clipboard or
// drag data; a drag's change count never changes. Read on the main queue only.
class Pasteboard {
 public:
  struct Item {
    // The file a file URL of the item names.
    std::optional<std::filesystem::path> file;
    // The item's own types that are picture types, in the item's order.
    std::vector<std::string> pictureTypes;
  };

  virtual ~Pasteboard() = default;
  // Changes whenever something else is copied.
  virtual std::int64_t changeCount() const = 0;
  // Whether any item offers a file URL or a picture type.
  virtual bool offersAttachments() const = 0;
  virtual std::vector<Item> items() const = 0;
  // The bytes item `index` offers in `type`; none when it offers none.
  virtual std::optional<std::string> data(std::size_t index, const std::string& type) const = 0;
};

// The desktop's own picture reader, beside the core's: formats the core does not read become PNG.
// Called from any thread. The null form reads nothing.
class PictureReader {
 public:
  virtual ~PictureReader() = default;
  // Whether the first bytes of a file announce a picture this reader decodes.
  virtual bool recognizes(std::string_view /*header*/) const { return false; }
  // The picture as PNG bytes; none when the reader can't decode it.
  virtual std::optional<std::string> pngData(std::string_view /*bytes*/) const {
    return std::nullopt;
  }
};

// The desktop's clipboard, as copies write it. Types are this desktop's MIME types.
class Clipboard {
 public:
  // One copied thing: its representations, each a type and its bytes, the preferred first.
  struct Item {
    std::vector<std::pair<std::string, std::string>> data;
    friend bool operator==(const Item&, const Item&) = default;
  };
  static constexpr std::string_view textType = "text/plain";
  static constexpr std::string_view fileURLType = "text/uri-list";
  // A caption copied with attachments, so that a paste here can tell it from ordinary text.
  static constexpr std::string_view captionType = "com.tavelmorin.quorl.attachment-caption";

  virtual ~Clipboard() = default;
  // Clears the clipboard and writes every item at once; false when the clipboard refuses them.
  virtual bool write(const std::vector<Item>& items) = 0;
};

// A modal question in the window, its answer the button pressed and the entry chosen.
struct Alert {
  struct Button {
    std::string title;
    bool destructive = false;
    friend bool operator==(const Button&, const Button&) = default;
  };
  std::string message;
  std::string informative;
  // In their order on screen; the first answers Return unless `returnButton` names another.
  std::vector<Button> buttons;
  std::size_t returnButton = 0;
  // Entries of a pop-up list under the text, the first preselected; none without a list.
  std::vector<std::string> choices;
  // A one-line text field under the text holding this, with the keyboard; none without one.
  std::optional<std::string> field;
  friend bool operator==(const Alert&, const Alert&) = default;
};

class Alerts {
 public:
  struct Answer {
    // The button pressed; none when the alert was dismissed otherwise.
    std::optional<std::size_t> button;
    std::size_t choice = 0;
    // The field's text as the alert ended.
    std::string text;
  };
  virtual ~Alerts() = default;
  virtual Answer ask(const Alert& alert) = 0;
};

} // namespace quorl
