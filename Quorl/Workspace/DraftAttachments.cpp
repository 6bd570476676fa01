// Files and pictures entering the draft: pastes and drops, with the paste task that reads
// pictures off the main queue, a chosen file, and the one transaction every attachment change
// goes through.

#include "Quorl/Workspace/DraftAttachments.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/FileTypes.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace quorl {

namespace {

constexpr std::string_view unreadableImage = "Couldn’t read the pasted image";
// Enough of a file's start for every picture header the readers know.
constexpr std::size_t headerLength = 512;

// Reads pictures the core can't through the desktop's reader, kept as the core keeps pictures.
PortableFile::FallbackImage desktopFallback(std::shared_ptr<const PictureReader> pictures) {
  // The closure shares ownership of the reader, so it stays usable for as long as the read that
  // holds it, on whichever queue that runs.
  return [pictures = std::move(pictures)](std::string_view bytes) -> std::optional<std::string> {
    const std::optional<std::string> png = pictures->pngData(bytes);
    if (!png) return std::nullopt;
    return Picture::stored(*png);
  };
}

std::string cannotAttach(const std::filesystem::path& path) {
  return "Couldn’t attach " + path.filename().string();
}

} // namespace

// One run through the queued pastes, batch after batch. It is shared between `task_` and the
// background closures, so a cancelled run stays alive until its last read has come back, and is
// then ignored.
struct DraftAttachments::Task {
  // Set on the main queue; read by the background work so that it stops early.
  std::atomic<bool> cancelled{false};
  // The paste being read. It stays whole until all its items are done, because `itemRead` may
  // still need an item's loader.
  std::vector<PastedAttachment> batch;
  bool reading = false;
  // The index of the next item to read; the item being read in the background is therefore at
  // `next - 1`.
  std::size_t next = 0;
  // Files read so far from this batch, in pasteboard order, attached together once the batch is
  // finished.
  std::vector<PortableFile> read;
};

// A file's path, or a picture's bytes.
struct DraftAttachments::Job {
  std::optional<std::filesystem::path> file;
  std::string bytes;
  // Only the fact that a loader exists travels to the background; the loader itself is called on
  // the main queue.
  bool hasLoader = false;
};

// The outcome of one read: a file, a failure to show, or a request for the item's picture. All are
// unset when the task was cancelled before the read began.
struct DraftAttachments::Reading {
  std::optional<PortableFile> file;
  std::optional<std::string> failure;
  // The file is no attachment kind, and its item offers a picture.
  bool wantsLoader = false;
};

// Runs off the main queue, so it works only from its arguments. Standard exceptions become
// `failure`, so one bad item doesn't end the batch.
DraftAttachments::Reading
DraftAttachments::read(const Job& job, const std::shared_ptr<const PictureReader>& pictures) {
  Reading reading;
  try {
    if (job.file) {
      reading.file = PortableFile::read(*job.file, desktopFallback(pictures));
      if (!reading.file) {
        // No file here means the path is of no attachment kind. That is final only if the item
        // offers no picture to try instead.
        if (job.hasLoader) {
          reading.wantsLoader = true;
        } else {
          reading.failure = cannotAttach(*job.file);
        }
      }
      return reading;
    }
    std::optional<std::string> picture = Picture::stored(job.bytes);
    if (!picture) {
      // The core tries the raw bytes first; only if it can't read them does the desktop's reader
      // turn them into PNG, which the core then stores in its usual form.
      if (const std::optional<std::string> png = pictures->pngData(job.bytes)) {
        picture = Picture::stored(*png);
      }
    }
    if (!picture) {
      reading.failure = std::string(unreadableImage);
      return reading;
    }
    reading.file = PortableFile{std::string(DraftAttachments::pastedImageName), std::nullopt,
                                std::move(*picture)};
  } catch (const std::exception& e) {
    reading.file.reset();
    reading.failure = e.what();
  }
  return reading;
}

// ---- The edits

DraftAttachments::Edit DraftAttachments::attachingFiles(std::vector<PortableFile> files) {
  // The files stay in the closure and are attached by const reference, so the edit doesn't use
  // them up.
  return [files = std::move(files)](Draft& draft, Library& library) {
    for (const PortableFile& file : files) file.attach(draft, library);
  };
}

DraftAttachments::Edit DraftAttachments::removingPicture(std::string id) {
  return [id = std::move(id)](Draft& draft, Library&) {
    if (draft.images) std::erase(*draft.images, id);
  };
}

DraftAttachments::Edit DraftAttachments::removingFile(Attachment file) {
  return [file = std::move(file)](Draft& draft, Library&) {
    if (draft.files) std::erase(*draft.files, file);
  };
}

DraftAttachments::Edit DraftAttachments::movingPictureEarlier(std::size_t index, std::string id) {
  return [index, id = std::move(id)](Draft& draft, Library&) {
    if (!draft.images) return;
    std::vector<std::string>& images = *draft.images;
    // A strip drawn before the list changed may name a stale place: nothing moves then.
    if (index == 0 || index >= images.size() || images[index] != id) return;
    std::swap(images[index], images[index - 1]);
  };
}

// Rotates just the stretch between the two places, so every other picture keeps its index. With a,
// b, c, d, moving 1 to 3 gives a, c, d, b, and moving 3 to 1 gives a, d, b, c. Equal places change
// nothing.
DraftAttachments::Edit DraftAttachments::movingPicture(std::size_t from, std::size_t to,
                                                       std::string id) {
  return [from, to, id = std::move(id)](Draft& draft, Library&) {
    if (!draft.images) return;
    std::vector<std::string>& images = *draft.images;
    // Both places are checked against the list as it is now, and the id must still be at `from`; a
    // stale drag leaves the order alone.
    if (from >= images.size() || to >= images.size() || images[from] != id) return;
    if (from < to) {
      std::rotate(images.begin() + static_cast<std::ptrdiff_t>(from),
                  images.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                  images.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    } else {
      std::rotate(images.begin() + static_cast<std::ptrdiff_t>(to),
                  images.begin() + static_cast<std::ptrdiff_t>(from),
                  images.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    }
  };
}

DraftAttachments::Edit DraftAttachments::attachingToolResult(std::string name, std::string text,
                                                             std::vector<std::string> pictures) {
  // The text goes first, so it precedes the pictures in the order `attachingFiles` attaches them.
  std::vector<PortableFile> files;
  if (!text.empty()) {
    files.push_back(PortableFile{name + ".txt", Attachment::Kind::text, std::move(text)});
  }
  for (std::string& picture : pictures) {
    files.push_back(PortableFile{name, std::nullopt, std::move(picture)});
  }
  return attachingFiles(std::move(files));
}

// ---- The workspace's operations

DraftAttachments::DraftAttachments(Workspace& frame, WorkspaceStore& store)
    : frame_(frame), store_(store) {}

DraftAttachments::~DraftAttachments() {
  // Background reads still out find no task to report to.
  if (task_) task_->cancelled = true;
}

std::optional<PortableFile> DraftAttachments::readFile(const std::filesystem::path& path) const {
  return PortableFile::read(path, desktopFallback(store_.pictures()));
}

// Works on a copy so that a throw from the edit or the write leaves `draft_` and `editBase_`
// untouched. Callers must be ready for the throw; those in this class turn it into a notice.
void DraftAttachments::editAttachments(const Edit& edit) {
  if (frame_.isInTrash()) throw AppError("Restore this chat to attach files");
  const Draft& shown = frame_.draft_.get();
  Draft copy = shown;
  // The typing run so far becomes one undo step, as closing an edit in the composer does.
  if (frame_.editBase_) copy.recordEdit(*frame_.editBase_);
  Library& library = store_.library();
  const bool changed = library.transaction([&] {
    edit(copy, library);
    // An edit that changed neither list, such as a stale move, writes nothing. The typing run
    // stays open and a waiting save stays due.
    if (copy.images == shown.images && copy.files == shown.files) return false;
    frame_.draftSaving().writeDraft(copy);
    return true;
  });
  if (!changed) return;
  // Reached only after the transaction has returned. The stored copy already contains the text
  // typed so far, so the waiting save has nothing to add.
  frame_.draftSaving().cancelDraftSave();
  frame_.editBase_.reset();
  frame_.draft_.set(std::move(copy));
}

bool DraftAttachments::attachFile(const std::filesystem::path& path) {
  std::optional<PortableFile> file;
  try {
    file = readFile(path);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    // A read that failed has been reported, so the file counts as handled; false is kept for files
    // of no attachment kind.
    return true;
  }
  if (!file) return false;
  // A picture in the Trash is refused as every other file is.
  try {
    editAttachments(attachingFiles({std::move(*file)}));
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  return true;
}

// Builds one batch from the pasteboard, then takes one of two ways: attach now, or queue for the
// task. A queued paste counts as taken at once, even if its items later turn out unreadable.
bool DraftAttachments::pasteAttachments(const std::shared_ptr<const Pasteboard>& pasteboard) {
  if (frame_.isInTrash() || !pasteboard->offersAttachments()) return false;
  PerformanceTrace& trace = PerformanceTrace::shared();
  const std::optional<double> started = trace.start();

  // Noted before the items are read, so that a loader called later can tell whether the pasteboard
  // still holds this paste.
  const std::int64_t count = pasteboard->changeCount();
  const std::vector<Pasteboard::Item> items = pasteboard->items();
  std::vector<PastedAttachment> batch;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const Pasteboard::Item& item = items[index];
    // Only the first picture type an item lists is used, both for the loader and for a picture
    // without a file.
    const std::optional<std::string> pictureType =
        item.pictureTypes.empty() ? std::nullopt : std::optional(item.pictureTypes.front());
    // An item with both a file and a picture goes in as the file; the picture is only a second try
    // if the file is no attachment kind.
    if (item.file) {
      PastedFile file{.path = *item.file};
      if (pictureType) {
        file.imageLoader = [pasteboard, count, index,
                            type = *pictureType]() -> std::optional<std::string> {
          // After another copy the same index would name a different item, so the loader gives
          // nothing instead of a foreign picture.
          if (pasteboard->changeCount() != count) return std::nullopt;
          return pasteboard->data(index, type);
        };
      }
      batch.emplace_back(std::move(file));
    } else if (pictureType) {
      // An item whose bytes can't be had is left out. If that empties the batch, the paste is not
      // taken and the caller goes on.
      if (std::optional<std::string> bytes = pasteboard->data(index, *pictureType)) {
        batch.emplace_back(PastedImage{std::move(*bytes)});
      }
    }
  }

  bool taken = false;
  if (batch.empty()) {
    taken = false;
  } else if (!task_ && attachesAtOnce(batch)) {
    taken = attachAtOnce(batch);
  } else {
    queuedPastes_.push_back(std::move(batch));
    if (!task_) startTask();
    taken = true;
  }
  trace.event("attachment.paste",
              {.place = [&] { return std::optional<PerformanceTrace::Place>(frame_.surface()); },
               .since = started});
  return taken;
}

bool DraftAttachments::dropAttachments(const std::shared_ptr<const Pasteboard>& pasteboard) {
  if (pasteAttachments(pasteboard)) return true;
  // The notice is for a drop that did offer attachments, outside the Trash; otherwise the false
  // result is all the caller gets.
  if (!frame_.isInTrash() && pasteboard->offersAttachments()) {
    frame_.showNotice(std::string(unsupportedFile));
  }
  return false;
}

// The checks run from cheap to dear: the item's kind, the file's extension, then its first bytes.
// One item that may be a picture sends the whole batch to the task, which keeps the batch in
// order.
bool DraftAttachments::attachesAtOnce(const std::vector<PastedAttachment>& batch) const {
  return std::ranges::all_of(batch, [&](const PastedAttachment& item) {
    const auto* file = std::get_if<PastedFile>(&item);
    if (!file || file->imageLoader) return false;
    const auto type =
        FileTypes::forExtension(FileTypes::extensionOf(file->path.filename().string()));
    if (type && type->image) return false;
    const std::string header = PortableFile::leadingBytes(file->path, headerLength);
    // With no leading bytes there is no picture header to find, so the file needs no decoding.
    if (header.empty()) return true;
    // Catches pictures whose name doesn't say so, such as one saved with a text extension.
    return !Images::signatureType(header) && !store_.pictures()->recognizes(header);
  });
}

// Expects a batch that `attachesAtOnce` accepted: each item must be a `PastedFile`, or `std::get`
// throws. Files of no attachment kind are skipped, and if all are, the paste is not taken.
bool DraftAttachments::attachAtOnce(const std::vector<PastedAttachment>& batch) {
  bool taken = false;
  for (const PastedAttachment& item : batch) {
    std::optional<PortableFile> file;
    try {
      file = readFile(std::get<PastedFile>(item).path);
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
      // A failure already shown counts as taken, so the caller doesn't also treat the paste as
      // ordinary text.
      taken = true;
      continue;
    }
    if (!file) continue;
    taken = true;
    // One transaction per file: a failure keeps the files before it.
    try {
      editAttachments(attachingFiles({std::move(*file)}));
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
  }
  return taken;
}

// Clearing `task_` is enough to make late results fail `isRunning`; the flag additionally spares
// the background a read not yet begun. Without a running task there is nothing to stop, and no
// notice is shown.
void DraftAttachments::cancelPastes(bool notify) {
  if (!task_) return;
  task_->cancelled = true;
  task_.reset();
  queuedPastes_.clear();
  pasteTask_.set(false);
  if (notify) {
    frame_.showNotice(
        "Draft changed while loading attachments. Paste again in the intended draft.");
  }
}

// Compares identity as well as the flag, so a result from an earlier task can't advance a newer
// one.
bool DraftAttachments::isRunning(const std::shared_ptr<Task>& task) const {
  return task_ == task && !task->cancelled;
}

void DraftAttachments::startTask() {
  task_ = std::make_shared<Task>();
  pasteTask_.set(true);
  advanceTask(task_);
}

// Either hands one item to the background and returns, to be called again by `itemRead`, or moves
// on to the next batch or the end. The loop asks `isRunning` anew each time round, since attaching
// a batch changes the draft and may have led to a cancel.
void DraftAttachments::advanceTask(const std::shared_ptr<Task>& task) {
  while (isRunning(task)) {
    if (task->reading && task->next < task->batch.size()) {
      PastedAttachment& item = task->batch[task->next++];
      Job job;
      if (auto* file = std::get_if<PastedFile>(&item)) {
        job.file = file->path;
        job.hasLoader = static_cast<bool>(file->imageLoader);
      } else {
        job.bytes = std::move(std::get<PastedImage>(item).bytes);
      }
      readInBackground(task, std::move(job));
      return;
    }
    if (task->reading) {
      // The batch is closed before it is attached, so a failed attachment is shown once and the
      // loop goes on to the next paste.
      task->reading = false;
      task->batch.clear();
      std::vector<PortableFile> files = std::exchange(task->read, {});
      if (!files.empty()) {
        try {
          // The whole batch is one edit, and so one transaction: if one file fails, none of this
          // paste is attached.
          editAttachments(attachingFiles(std::move(files)));
        } catch (const std::exception& e) {
          frame_.showNotice(e.what());
        }
      }
      continue;
    }
    if (queuedPastes_.empty()) {
      task_.reset();
      pasteTask_.set(false);
      return;
    }
    task->batch = std::move(queuedPastes_.front());
    queuedPastes_.pop_front();
    task->reading = true;
    task->next = 0;
  }
}

void DraftAttachments::readInBackground(std::shared_ptr<Task> task, Job job) {
  Scheduler& scheduler = store_.scheduler();
  // Held weakly, so a slow read doesn't keep a closed window alive; its result is then dropped.
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  scheduler.background([&scheduler, weak, task = std::move(task), job = std::move(job),
                        pictures = store_.pictures()]() mutable {
    Reading reading;
    if (!task->cancelled) reading = read(job, pictures);
    // The task goes back with the result: it holds the pasteboard, which lives on the main queue.
    scheduler.post([weak, task = std::move(task), reading = std::move(reading)]() mutable {
      if (auto workspace = weak.lock()) workspace->attachments().itemRead(task, std::move(reading));
    });
  });
}

// Back on the main queue with one item's result. A failed item is reported and skipped, and the
// rest of the batch still goes ahead.
void DraftAttachments::itemRead(const std::shared_ptr<Task>& task, Reading reading) {
  if (!isRunning(task)) return;
  if (reading.wantsLoader) {
    // The pasteboard is read on the main queue; its picture is decoded like a pasted one.
    const auto& file = std::get<PastedFile>(task->batch[task->next - 1]);
    if (std::optional<std::string> bytes = file.imageLoader()) {
      // This job has bytes and no path, so its reading can't ask for the loader again. `next` is
      // not advanced, as it is still the same item.
      readInBackground(task, Job{.bytes = std::move(*bytes)});
      return;
    }
    frame_.showNotice(cannotAttach(file.path));
  } else if (reading.failure) {
    frame_.showNotice(*reading.failure);
  } else if (reading.file) {
    task->read.push_back(std::move(*reading.file));
  }
  advanceTask(task);
}

} // namespace quorl
