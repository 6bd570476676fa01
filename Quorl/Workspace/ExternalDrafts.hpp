#pragma once

// Drafts open in an editor outside the application: the one registry of the whole application
// (the store's `externalDrafts()`), each draft's private file and watch, and reading the file back
// into the library.
//
// Invariants kept here:
// - A draft's folder is new, owner-only (0700) and named "Quorl-" and a UUID in the temporary
//   folder; its file "Draft.md" is owner-only (0600) and holds only the draft's text.
// - Nothing typed in a composer is overwritten by a read-back: the file's text joins the slot only
//   when the slot still holds what the file was last in step with (`ExternalDraft::base`) or
//   already holds the file's text, aims where the draft aimed, and no input method is composing in
//   a window on it. Otherwise it is saved apart in the draft's own alternate slot (`readBack`).
// - At most one read-back per draft waits, 100 ms after the last change of its file; dropping
//   the draft (`close`, a failed first launch, the registry's end) cancels it and the watch.
// - One launch per file at a time (`launching`).

#include "Quorl/Workspace/ExternalEditor.hpp"
#include "Quorl/Workspace/FileWatcher.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class UserDefaults;
class Workspace;
class WorkspaceStore;

// One draft slot's text in a file an outside editor changes.
class ExternalDraft {
 public:
  static constexpr std::string_view fileName = "Draft.md";
  static constexpr std::string_view folderPrefix = "Quorl-";
  static constexpr std::string_view alternatePrefix = "reply:external/";

  // The draft file.
  const std::filesystem::path& file() const { return file_; }
  // The window's editor when the draft was made; its chat, slot and target name the draft's slot.
  const ChatEditor& editor() const { return editor_; }
  // The draft as last written to or read back from the file.
  const Draft& base() const { return base_; }
  // Where edits that can't join the slot are saved.
  const std::string& alternate() const { return alternate_; }
  bool watching() const { return watch_ != nullptr; }
  bool readBackPending() const { return pending_.isPending(); }
  // The same chat, slot and target as `editor`.
  bool belongsTo(const ChatEditor& editor) const;

 private:
  friend class ExternalDrafts;
  void cancelWatches();

  std::filesystem::path file_;
  ChatEditor editor_;
  Draft base_;
  std::string alternate_;
  std::unique_ptr<FileWatcher::Watch> watch_;
  ScopedCancellable pending_;
};

class ExternalDrafts : public std::enable_shared_from_this<ExternalDrafts> {
 public:
  static constexpr std::string_view defaultsKey = "externalDraftEditor";
  static constexpr auto readBackDelay = std::chrono::milliseconds(100);
  static constexpr std::string_view watchFailure = "Couldn’t watch the external draft for saves.";
  static constexpr std::string_view savedApartNotice = "External edits saved in Other drafts";

  // Reads the stored choice of editor from `defaults` (the `system` editor without one). Without
  // a desktop, the one this process runs in.
  ExternalDrafts(Scheduler& scheduler, std::shared_ptr<UserDefaults> defaults,
                 std::shared_ptr<const EditorDesktop> desktop = nullptr);
  ~ExternalDrafts();
  ExternalDrafts(const ExternalDrafts&) = delete;
  ExternalDrafts& operator=(const ExternalDrafts&) = delete;

  // The store whose library and windows the read-backs of watched files use; held weakly.
  void attach(const std::shared_ptr<WorkspaceStore>& store) { store_ = store; }

  const Observable<ExternalEditor>& editor() const { return editor_; }
  // Every set is stored, changed or not; observers hear only a change.
  void setEditor(ExternalEditor next);
  void saveEditor();
  // The drafts of this run, oldest first.
  const Observable<std::vector<std::shared_ptr<ExternalDraft>>>& files() const { return files_; }
  // Draft files whose editor is being started.
  const std::set<std::filesystem::path>& launching() const { return launching_; }
  const EditorDesktop& desktop() const { return *desktop_; }
  // The chosen editor's short name; none when it has none.
  std::optional<std::string> displayName() const;
  // "Edit draft in " and the editor's name, or "Edit draft in external editor".
  std::string commandTitle() const;

  // Finds or makes the external draft of the window's draft and starts the editor on it; a launch
  // failure becomes the window's notice. Throws what finding or making the draft threw.
  void open(Workspace& window);
  // The external draft to open for the window: after reading back the slot's drafts and saving
  // the window's draft, the newest one of the slot still in step with the composer whose file
  // exists, else a new one.
  std::shared_ptr<ExternalDraft> draft(Workspace& window);
  // Brings the draft's file into the library: into its slot, or saved apart. Throws the file's or
  // the library's error.
  void readBack(ExternalDraft& draft, WorkspaceStore& store);
  // Reads back, oldest first, every draft of the window's slot; stops at the first failure.
  void readBack(Workspace& window);
  // Reads back every draft, oldest first, as the application quits; stops at the first failure.
  void readBackAll(WorkspaceStore& store);
  // After a send: forgets the drafts of the editor's slot and stops watching them. Their files
  // stay.
  void close(const ChatEditor& editor);
  // Whether any draft belongs to the chat.
  bool isEditing(std::string_view chat) const;

 private:
  std::shared_ptr<ExternalDraft> make(Workspace& window);
  void scheduleReadBack(const std::shared_ptr<ExternalDraft>& draft);
  void launched(const std::shared_ptr<ExternalDraft>& draft, bool isNew,
                const std::weak_ptr<Workspace>& window, const std::optional<std::string>& failure);
  std::filesystem::path temporaryFolder() const;

  Scheduler& scheduler_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<const EditorDesktop> desktop_;
  std::weak_ptr<WorkspaceStore> store_;
  FileWatcher watcher_;
  Observable<ExternalEditor> editor_;
  Observable<std::vector<std::shared_ptr<ExternalDraft>>> files_;
  std::set<std::filesystem::path> launching_;
};

} // namespace quorl
