#pragma once

// Shrinking the pictures a library already holds: each stored picture of at least 32768 bytes
// that something refers to as a picture is offered a HEIC copy at most 1600 pixels long, which
// replaces its bytes as a compacted encoding (marked for upload) when it is smaller by more than
// an eighth.
//
// Invariants kept here:
// - One run at a time per object; the owner makes one object per library.
// - Every figure and every database access belongs to the main queue; only the encoding of one
//   picture at a time runs as background work, so memory holds one picture and its copy.
// - A picture whose bytes changed while its copy was made is left alone (`replaceImage` compares
//   digests inside its transaction).
// - A run ends at the first error, which it keeps in `error`; pictures replaced before stay
//   replaced. `running` falls and `hasRun` rises on every way out.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Library;

class ImageOptimization {
 public:
  ImageOptimization(Library& library, Scheduler& scheduler);
  ~ImageOptimization();
  ImageOptimization(const ImageOptimization&) = delete;
  ImageOptimization& operator=(const ImageOptimization&) = delete;

  Observable<bool> running;
  // Candidates handled in this run, replaced or not.
  Observable<int> checked;
  // Candidates found when the run started.
  Observable<int> total;
  Observable<int> replaced;
  // Bytes before minus bytes after, over the replaced pictures.
  Observable<std::int64_t> savedBytes;
  Observable<std::optional<std::string>> error;
  Observable<bool> hasRun;

  // Starts a run on the main queue; does nothing while one is going. `finished` runs when the
  // run has ended.
  void run(std::function<void()> finished = {});

 private:
  void next(std::size_t index);
  void finish();

  Library& library_;
  Scheduler& scheduler_;
  std::vector<StoredImage> candidates_;
  std::function<void()> finished_;
  // Work posted back from the background checks it before touching this object.
  std::shared_ptr<ImageOptimization*> self_;
};

} // namespace quorl
