#pragma once

// Previewing an attached file: the file the user asked to see (`previewFile`), the private copy of
// its bytes that the preview panel opens, and removing that copy when the panel closes.
//
// Invariants kept here:
// - At most one copy belongs to the window: `shown_` holds it, and replacing or clearing it
//   removes the copy's folder.
// - `previewFile` is a one-shot request: it is cleared once its copy is shown or its attempt
//   failed, so a later click tries again.
// - The bytes are read and written off the main queue on a read-only connection of their own; a
//   copy that arrives for a request that was replaced, or after the window left the chat, is
//   removed at once and never shown.

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;
class TemporaryCopy;

// A file on screen in the preview panel: the attachment and its private copy.
struct FilePreview {
  Attachment file;
  std::filesystem::path path;
  friend bool operator==(const FilePreview&, const FilePreview&) = default;
};

class FilePreviews {
 public:
  FilePreviews(Workspace& frame, WorkspaceStore& store);
  ~FilePreviews();
  FilePreviews(const FilePreviews&) = delete;
  FilePreviews& operator=(const FilePreviews&) = delete;

  // The file the user asked to preview, until its copy is shown or the attempt failed.
  const Observable<std::optional<Attachment>>& previewFile() const { return previewFile_; }
  // The copy the panel shows; none while no preview is open.
  const Observable<std::optional<FilePreview>>& shown() const { return shown_; }

  // Asks for a preview of `file`; a request still being written is dropped with its copy.
  void preview(Attachment file);
  // Closes the preview and removes its copy; drops a request still being written.
  void close();

 private:
  struct Alive;
  void start(const Attachment& file);
  void finish(std::uint64_t generation, std::shared_ptr<TemporaryCopy> copy,
              std::optional<std::string> error);
  void show(std::shared_ptr<TemporaryCopy> copy, const Attachment& file);

  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<std::optional<Attachment>> previewFile_;
  Observable<std::optional<FilePreview>> shown_;
  std::shared_ptr<TemporaryCopy> copy_;
  std::uint64_t generation_ = 0;
  std::string chat_;
  std::shared_ptr<Alive> alive_;
  ScopedConnection editorWatch_;
};

} // namespace quorl
