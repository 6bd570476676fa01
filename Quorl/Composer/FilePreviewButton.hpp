#pragma once

// The button of an attached file in a strip: its kind's symbol and name, enabled only while the
// file's bytes are in the library, and a click asks the window for a preview.
//
// Invariants kept here:
// - The button counts as available only for the file it was last told of: a state left from
//   another file never enables it (`available_` holds the identifier that was found).
// - Availability is asked again on every committed change of the attachment, so a file that
//   arrives later turns clickable by itself; a failing check counts as not available.

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class AttachmentWatch;
class Library;
class Scheduler;
class Workspace;

class FilePreviewButton {
 public:
  // The names of a file chip's symbols.
  static std::string_view symbol(Attachment::Kind kind);
  static constexpr std::string_view waitingSymbol = "icloud.and.arrow.down";
  // A file name is cut in the middle beyond this width in points.
  static constexpr double nameWidth = 180;
  // Between the symbol and the name.
  static constexpr double spacing = 5;

  FilePreviewButton(Library& library, Scheduler& scheduler);
  ~FilePreviewButton();
  FilePreviewButton(const FilePreviewButton&) = delete;
  FilePreviewButton& operator=(const FilePreviewButton&) = delete;

  // Follows `file`; a file of another identifier starts over as not available.
  void setFile(Attachment file);
  const Attachment& file() const { return file_; }

  bool isAvailable() const;
  // Fires whenever availability may have changed.
  Signal<bool> changed;
  std::string_view shownSymbol() const;
  std::string toolTip() const;
  // Asks the window to preview the file; nothing while it is not available.
  void click(Workspace& window) const;

 private:
  void check();

  Library& library_;
  Scheduler& scheduler_;
  Attachment file_;
  std::optional<std::string> available_;
  std::unique_ptr<AttachmentWatch> watch_;
};

} // namespace quorl
