#pragma once

// Moving the library in and out as one backup document, and the saved instructions as a small
// file: the panels, the refusal while replies run, where a backup is written from, how an import
// reaches the open windows, and the notices.

#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <filesystem>
#include <string_view>

namespace quorl {

class Workspace;
class WorkspaceStore;
class ArchiveSource;

class LibraryTransfer {
 public:
  static constexpr std::string_view busyImport = "Finish active sends before importing";

  LibraryTransfer(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // A backup started from this window is being written.
  const Observable<bool>& backingUp() const { return backingUp_; }

  // Backs the library up (false) or imports a backup (true), the file chosen in a panel. The
  // backup is written off the main queue and ends in a notice; the import's count is the notice.
  // Throws a refusal or a failure of the import for the caller's notice.
  void transferLibrary(bool importing);
  // Merges a backup into the library and brings every window up to date: the chats added, and
  // what was passed over.
  RestoreResult importLibrary(const std::filesystem::path& file);
  RestoreResult importLibrary(ArchiveSource& source);
  // Exports the saved instructions (false), or adds those of a file whose ids are new (true).
  void transferInstructions(bool importing);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<bool> backingUp_{false};
};

} // namespace quorl
