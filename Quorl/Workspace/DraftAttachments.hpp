#pragma once

// Files and pictures entering the composer's draft: pastes and drops, a chosen file, and every
// other change of the draft's attachments (removing, reordering, a tool's result).
//
// Invariants kept here:
// - Every change of the draft's pictures or files goes through `editAttachments`, which stores the
//   bytes and the draft in one library transaction; a failure leaves library, draft and typing
//   run as they were.
// - At most one paste task runs per workspace. Later pastes wait in order behind it; all of its
//   state is touched on the main queue only, and only its reading of items runs in the
//   background.
// - A paste task's work lands only in the draft it started on: leaving that draft cancels it
//   (`cancelPastes`), and nothing a cancelled task read is attached.

#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
class Library;
class Pasteboard;
class PictureReader;

// A file a paste names. The loader, present when the same pasteboard item also offers a picture,
// gives that picture's bytes while the pasteboard is unchanged since the paste began, and none
// after; it is called on the main queue.
struct PastedFile {
  std::filesystem::path path;
  std::function<std::optional<std::string>()> imageLoader;
};
// The raw bytes of a picture a pasteboard item offers.
struct PastedImage {
  std::string bytes;
};
using PastedAttachment = std::variant<PastedFile, PastedImage>;

class DraftAttachments {
 public:
  // A change of a draft's attachments; it may store bytes in the library, and may throw.
  using Edit = std::function<void(Draft& draft, Library& library)>;

  // ---- The edits other parts of the window pass to `editAttachments`

  // Each file in order, with `PortableFile::attach`; the first failure stops the list.
  static Edit attachingFiles(std::vector<PortableFile> files);
  // Every occurrence of the picture leaves the draft's pictures.
  static Edit removingPicture(std::string id);
  // Every file equal to `file` (identifier, name and kind) leaves the draft's files.
  static Edit removingFile(Attachment file);
  // The picture at `index` changes places with the one before it, when it is there and is `id`.
  static Edit movingPictureEarlier(std::size_t index, std::string id);
  // The picture at `from` moves to `to` (both within the pictures as they are), when it is there
  // and is `id`; the pictures between close up.
  static Edit movingPicture(std::size_t from, std::size_t to, std::string id);
  // A tool's result: the text, unless empty, as the text file `name` + ".txt", then each picture
  // named `name`.
  static Edit attachingToolResult(std::string name, std::string text,
                                  std::vector<std::string> pictures);

  // A picture read from a paste is named so.
  static constexpr std::string_view pastedImageName = "Image";
  // Said of a chosen or dropped file that is no attachment kind.
  static constexpr std::string_view unsupportedFile =
      "Unsupported file type (supports images, PDFs, audio, and text)";

  DraftAttachments(Workspace& frame, WorkspaceStore& store);
  ~DraftAttachments();
  DraftAttachments(const DraftAttachments&) = delete;
  DraftAttachments& operator=(const DraftAttachments&) = delete;

  // A paste task is running: the composer shows that attachments are loading, and sends wait.
  const Observable<bool>& pasteTask() const { return pasteTask_; }
  // The pastes waiting behind the running task.
  std::size_t queuedPasteCount() const { return queuedPastes_.size(); }

  // Takes the pasteboard's files and pictures into the draft: plain files at once, anything that
  // may need a picture decoded through the paste task. False when it took nothing (a chat in the
  // Trash, no attachment on the pasteboard, or only files that are no attachment kind), and the
  // caller goes on as for any other paste or drop.
  bool pasteAttachments(const std::shared_ptr<const Pasteboard>& pasteboard);
  // Something dropped on the window: a paste, except that a drop of attachments that takes
  // nothing says so, since no text view goes on with it. False when it took nothing.
  bool dropAttachments(const std::shared_ptr<const Pasteboard>& pasteboard);
  // Stops the paste task and drops the queued pastes; `notify` tells the user why.
  void cancelPastes(bool notify);
  // Attaches the file, reporting failures as the notice; false only when the file is no
  // attachment kind at all.
  bool attachFile(const std::filesystem::path& path);
  // Applies `edit` to a copy of the draft and stores the copy and the bytes together; throws.
  void editAttachments(const Edit& edit);

 private:
  struct Task;
  // What the background reads of one item, and what it found.
  struct Job;
  struct Reading;

  static Reading read(const Job& job, const std::shared_ptr<const PictureReader>& pictures);

  // The file read as `PortableFile::read` reads it, pictures the core can't read coming through
  // the desktop's reader.
  std::optional<PortableFile> readFile(const std::filesystem::path& path) const;
  // Whether the batch needs no picture decoded: plain files whose name and header say no picture.
  bool attachesAtOnce(const std::vector<PastedAttachment>& batch) const;
  bool attachAtOnce(const std::vector<PastedAttachment>& batch);
  void startTask();
  // The task's next step on the main queue: the next item, the batch's attachment, the next
  // batch or the end.
  void advanceTask(const std::shared_ptr<Task>& task);
  void readInBackground(std::shared_ptr<Task> task, Job job);
  void itemRead(const std::shared_ptr<Task>& task, Reading reading);
  bool isRunning(const std::shared_ptr<Task>& task) const;

  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<bool> pasteTask_{false};
  std::shared_ptr<Task> task_;
  std::deque<std::vector<PastedAttachment>> queuedPastes_;
};

} // namespace quorl
