/*
 * Carries a window's draft out to a private file that an outside editor changes, and brings the
 * saved text back into the library. `open` gets a draft from `draft`, which reuses one or calls
 * `make`, and starts the editor on its file. A change of the file reaches `scheduleReadBack`,
 * which waits briefly and then calls `readBack`, where the text joins the draft's slot or is saved
 * under its alternate key. `files_` lists the drafts in use. Delayed work needs the store given to
 * `attach`, and the registry must be owned by a shared_ptr, since callbacks find it through
 * `weak_from_this`.
 */
#include "Quorl/Workspace/ExternalDrafts.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

namespace quorl {

namespace fs = std::filesystem;

namespace externaldrafts_detail {

// The stored choice; `system` when there is none or it doesn't read. The value is the editor's
// object, or that object's JSON text.
ExternalEditor storedEditor(const std::shared_ptr<UserDefaults>& defaults) {
  if (!defaults) return ExternalEditor::system();
  try {
    std::optional<JSONValue> value = defaults->value(ExternalDrafts::defaultsKey);
    if (!value) return ExternalEditor::system();
    if (const std::string* text = value->string()) value = parseJSON(*text);
    ExternalEditor editor;
    readJSON(*value, editor);
    return editor;
  } catch (const std::exception&) {
    // A value of the wrong shape, such as an object with two kinds of editor, makes `readJSON`
    // throw and so counts as no choice.
    return ExternalEditor::system();
  }
}

// The file's text; none when it doesn't exist. Throws AppError when it can't be read or isn't
// UTF-8.
std::optional<std::string> fileText(const fs::path& file) {
  std::error_code missing;
  // With the error_code overload a failed check doesn't throw; the file then counts as absent.
  if (!fs::exists(file, missing)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw AppError("Couldn’t read the external draft: " + std::string(std::strerror(errno)) + ".");
  }
  std::ostringstream bytes;
  // Inserting an empty buffer sets the fail bit on `bytes`, not on `in`, so an empty file gives
  // empty text and not an error.
  bytes << in.rdbuf();
  if (in.bad()) throw AppError("Couldn’t read the external draft.");
  std::string text = bytes.str();
  if (!isValidUTF8(text)) throw AppError("Couldn’t read the external draft: it isn’t UTF-8 text.");
  return text;
}

} // namespace externaldrafts_detail

// Once the window aims at another target it no longer matches, so `draft` gives it a new file and
// `close` leaves this one alone.
bool ExternalDraft::belongsTo(const ChatEditor& editor) const {
  return editor_.chat.id == editor.chat.id && editor_.draftKey() == editor.draftKey() &&
         editor_.target == editor.target;
}

// Ends both the waiting read-back and the watch. The delayed work checks only that its draft is
// alive, not that it is still listed, so a dropped draft that someone holds could otherwise still
// write to the library.
void ExternalDraft::cancelWatches() {
  pending_.cancel();
  watch_.reset();
}

// A missing desktop is replaced here, so the other methods use `desktop_` without a check. The
// stored editor is read through the member `defaults_`, as the parameter has been moved from by
// then; `defaults_` must stay declared before `editor_`.
ExternalDrafts::ExternalDrafts(Scheduler& scheduler, std::shared_ptr<UserDefaults> defaults,
                               std::shared_ptr<const EditorDesktop> desktop)
    : scheduler_(scheduler), defaults_(std::move(defaults)),
      desktop_(desktop ? std::move(desktop) : std::make_shared<const EditorDesktop>()),
      watcher_(scheduler), editor_(externaldrafts_detail::storedEditor(defaults_)) {}

ExternalDrafts::~ExternalDrafts() {
  // A launch callback can hold a draft longer than the registry lives, so the watches are ended
  // here and not left to the drafts' destruction.
  for (const auto& draft : files_.get()) draft->cancelWatches();
}

// ---- The choice of editor

void ExternalDrafts::setEditor(ExternalEditor next) {
  editor_.set(std::move(next));
  saveEditor();
}

void ExternalDrafts::saveEditor() {
  if (!defaults_) return;
  try {
    JSONWriter w;
    writeJSON(w, editor_.get());
    // Parsing the written text back stores the object itself and not a string holding JSON.
    defaults_->set(defaultsKey, parseJSON(w.output()));
  } catch (const std::exception&) {
    // A choice that can't be kept is not kept half: the next start falls back to the system's.
    try {
      defaults_->remove(defaultsKey);
    } catch (const std::exception&) {
    }
  }
}

std::optional<std::string> ExternalDrafts::displayName() const {
  return editor_.get().displayName(*desktop_);
}

std::string ExternalDrafts::commandTitle() const {
  const std::optional<std::string> name = displayName();
  return name ? "Edit draft in " + *name : "Edit draft in external editor";
}

// ---- Opening

void ExternalDrafts::open(Workspace& window) {
  const std::size_t before = files_.get().size();
  std::shared_ptr<ExternalDraft> found = draft(window);
  // A longer list means the draft was made just now. `launched` removes such a draft when the
  // launch fails, but must keep an older one.
  const bool isNew = files_.get().size() > before;
  // The path goes in before `launch`, which may report a failure before it returns. While it is in
  // the set, a second command for the same file does nothing.
  if (!launching_.insert(found->file()).second) return;
  std::weak_ptr<ExternalDrafts> weak = weak_from_this();
  std::weak_ptr<Workspace> shown = window.weak_from_this();
  editor_.get().launch(*desktop_, scheduler_, found->file(),
                       [weak, found, isNew, shown](std::optional<std::string> failure) {
                         if (auto self = weak.lock()) self->launched(found, isNew, shown, failure);
                       });
}

void ExternalDrafts::launched(const std::shared_ptr<ExternalDraft>& draft, bool isNew,
                              const std::weak_ptr<Workspace>& window,
                              const std::optional<std::string>& failure) {
  if (failure) {
    // Only a draft made for this launch is undone, folder included. An older one may still be open
    // in an editor started earlier and may hold edits.
    if (isNew) {
      std::vector<std::shared_ptr<ExternalDraft>> kept = files_.get();
      std::erase(kept, draft);
      files_.set(std::move(kept));
      draft->cancelWatches();
      std::error_code ignored;
      fs::remove_all(draft->file().parent_path(), ignored);
    }
    if (auto shown = window.lock()) shown->showNotice(*failure);
  }
  launching_.erase(draft->file());
}

std::shared_ptr<ExternalDraft> ExternalDrafts::draft(Workspace& window) {
  // The order matters: outside edits come in first, then the composer's draft is saved, so the
  // search below compares against the text that results from both.
  readBack(window);
  window.draftSaving().saveDraft();
  const ChatEditor& shown = window.editor().get();
  const std::string& text = window.draft().get().text;
  const std::vector<std::shared_ptr<ExternalDraft>>& list = files_.get();
  // Searching from the back finds the newest match. A draft whose last known text differs from the
  // composer's is passed over, as its file would show other text than the window.
  const auto found = std::find_if(list.rbegin(), list.rend(), [&](const auto& draft) {
    return draft->belongsTo(shown) && draft->base().text == text;
  });
  std::error_code missing;
  // Only the newest match is tested for its file. If that file is gone a new draft is made, even
  // when an older one would match.
  if (found != list.rend() && fs::exists((*found)->file(), missing)) return *found;
  std::shared_ptr<ExternalDraft> made = make(window);
  std::vector<std::shared_ptr<ExternalDraft>> next = list;
  next.push_back(made);
  files_.set(std::move(next));
  return made;
}

fs::path ExternalDrafts::temporaryFolder() const {
  const auto found = desktop_->environment().find("TMPDIR");
  if (found != desktop_->environment().end() && !found->second.empty()) return found->second;
  return "/tmp";
}

// Makes the folder, the file and the watch, in that order. The draft isn't listed here: `draft`
// adds it once all three are in place.
std::shared_ptr<ExternalDraft> ExternalDrafts::make(Workspace& window) {
  auto draft = std::make_shared<ExternalDraft>();
  draft->alternate_ = std::string(ExternalDraft::alternatePrefix) + newID();
  draft->editor_ = window.editor().get();
  draft->base_ = window.draft().get();
  const fs::path folder = temporaryFolder() / (std::string(ExternalDraft::folderPrefix) + newID());
  draft->file_ = folder / std::string(ExternalDraft::fileName);
  // `mkdir` fails on a name that exists, so a folder made by someone else is never taken over. The
  // call stands before the try, so its failure removes nothing.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    throw AppError("Couldn’t make a folder for the external draft: " +
                   std::string(std::strerror(errno)) + ".");
  }
  try {
    // The mode asked of mkdir passes through the umask; the folder must be the owner's alone.
    if (::chmod(folder.c_str(), 0700) != 0) {
      throw AppError("Couldn’t make the external draft’s folder private: " +
                     std::string(std::strerror(errno)) + ".");
    }
    Paths::replaceFile(draft->file_, draft->base_.text, "the external draft");
    // The draft owns its watch, which keeps this callback, so a strong pointer to the draft would
    // hold it alive in a circle.
    std::weak_ptr<ExternalDrafts> weakSelf = weak_from_this();
    std::weak_ptr<ExternalDraft> weakDraft = draft;
    draft->watch_ =
        watcher_.watch(folder, std::string(ExternalDraft::fileName), [weakSelf, weakDraft] {
          auto self = weakSelf.lock();
          auto watched = weakDraft.lock();
          if (self && watched) self->scheduleReadBack(watched);
        });
    if (!draft->watch_) throw AppError(std::string(watchFailure));
  } catch (...) {
    // Clean-up errors are ignored so that the caller gets the first error, the one that tells what
    // went wrong.
    draft->cancelWatches();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  return draft;
}

void ExternalDrafts::scheduleReadBack(const std::shared_ptr<ExternalDraft>& draft) {
  std::weak_ptr<ExternalDrafts> weakSelf = weak_from_this();
  std::weak_ptr<ExternalDraft> weakDraft = draft;
  // A new change replaces the read-back already waiting: changes at 0, 40 and 80 ms lead to one
  // read at about 180 ms.
  draft->pending_ = scheduler_.after(readBackDelay, [weakSelf, weakDraft] {
    auto self = weakSelf.lock();
    auto waited = weakDraft.lock();
    if (!self || !waited) return;
    std::shared_ptr<WorkspaceStore> store = self->store_.lock();
    if (!store) return;
    try {
      self->readBack(*waited, *store);
    } catch (const std::exception& e) {
      // Delayed work has no caller to catch the error, so it is shown in a window if there is one.
      if (auto window = store->frontOrFirst()) window->showNotice(e.what());
    }
  });
}

// ---- Closing

void ExternalDrafts::close(const ChatEditor& editor) {
  std::vector<std::shared_ptr<ExternalDraft>> kept;
  bool removed = false;
  for (const auto& draft : files_.get()) {
    if (draft->belongsTo(editor)) {
      // This also drops a waiting read-back, so a late save in the editor can't put text back into
      // the slot just sent.
      draft->cancelWatches();
      removed = true;
    } else {
      kept.push_back(draft);
    }
  }
  if (removed) files_.set(std::move(kept));
}

bool ExternalDrafts::isEditing(std::string_view chat) const {
  return std::ranges::any_of(files_.get(),
                             [&](const auto& draft) { return draft->editor().chat.id == chat; });
}

// ---- Reading back

void ExternalDrafts::readBack(Workspace& window) {
  const ChatEditor shown = window.editor().get();
  // A copy: a read-back may end in a window's change that reaches this list.
  const std::vector<std::shared_ptr<ExternalDraft>> list = files_.get();
  for (const auto& draft : list) {
    if (draft->belongsTo(shown)) readBack(*draft, window.store());
  }
}

void ExternalDrafts::readBackAll(WorkspaceStore& store) {
  const std::vector<std::shared_ptr<ExternalDraft>> list = files_.get();
  for (const auto& draft : list) readBack(*draft, store);
}

// Compares the file with `base_`, finds what the slot holds now, decides whether the text may join
// it, saves, and then updates the windows. An error while reading or saving leaves `base_` as it
// was, so the next call tries the same text again.
void ExternalDrafts::readBack(ExternalDraft& x, WorkspaceStore& store) {
  const std::optional<std::string> read = externaldrafts_detail::fileText(x.file_);
  if (!read || *read == x.base_.text) return;
  const std::string& text = *read;
  Library& library = store.library();
  const std::string& chat = x.editor_.chat.id;
  const std::string slot = x.editor_.draftKey();
  if (!ChatStore(library).chat(chat)) return;
  // The edits wait in the file until the chat is out of the Trash.
  if (ChatStore(library).storedPlace(chat).status == ChatStatus::trash) return;

  std::shared_ptr<Workspace> showing;
  for (const auto& window : store.liveSessions()) {
    const ChatEditor& editor = window->editor().get();
    // The target is left out here and compared in `joins`, so a window on the slot that aims
    // elsewhere leads to saving apart and isn't overlooked.
    if (editor.chat.id == chat && editor.draftKey() == slot) {
      showing = window;
      break;
    }
  }
  const std::optional<DraftRevision> revision =
      DraftStore(library).selectedDraftRevision(chat, slot);

  Draft current;
  DraftTarget aim;
  if (showing) {
    current = showing->draft().get();
    // `discardTypingRun` below drops the window's open typing run, so the text it began from is
    // recorded in this copy first.
    if (const auto& typing = showing->editBase()) current.recordEdit(*typing);
    aim = showing->editor().get().target;
  } else {
    if (std::optional<Draft> stored = LocalDrafts(library).draft(chat, slot)) {
      current = std::move(*stored);
    } else {
      current.recipe = x.base_.recipe;
    }
    // Without a window the aim comes from the selected revision, then, for the reply slot, from
    // the chat's saved editor. Failing both it is the draft's own target, which can't prevent
    // joining.
    std::optional<DraftTarget> chosen;
    if (revision && revision->content) chosen = DraftTarget::fromStored(revision->content->aim);
    if (chosen) {
      aim = *chosen;
    } else if (slot == Draft::replyKey) {
      aim = LocalDrafts(library).savedEditor(chat).target;
    } else {
      aim = x.editor_.target;
    }
  }
  bool composing = false;
  if (showing) {
    if (auto view = showing->hooks().composer.lock()) composing = view->hasMarkedText();
  }
  // With base "a" and file "ab", a slot holding "a" or "ab" is joined. One holding "ac" was
  // changed inside the application, so "ab" goes to the alternate key and "ac" stays.
  const bool joins = aim == x.editor_.target &&
                     (current.text == x.base_.text || current.text == text) && !composing;

  Draft written = joins ? current : x.base_;
  // A slot that already holds the file's text gets no new entry in its edit history.
  if (written.text != text) {
    const std::string old = std::exchange(written.text, text);
    written.recordEdit(old);
    written.future.reset();
    if (written.caret) {
      // The caret is held to the new length in UTF-16 units: a caret at 10 becomes 4 when the text
      // shrinks to 4 units.
      written.caret =
          std::min<std::int64_t>(*written.caret, static_cast<std::int64_t>(utf16Length(text)));
    }
    written.selectionLength = 0;
  }

  library.transaction([&] {
    DraftStore drafts(library);
    drafts.saveDraft(written, chat, joins ? slot : x.alternate_, x.editor_.target);
    // The slot now holds the whole file, so text set aside from this draft earlier is out of date.
    // Clearing it in the same transaction keeps the two saves together.
    if (joins && LocalDrafts(library).draft(chat, x.alternate_)) {
      drafts.saveDraft(std::nullopt, chat, x.alternate_, std::nullopt);
    }
  });

  if (!joins) {
    if (auto window = store.session(chat)) window->showNotice(std::string(savedApartNotice));
  } else if (showing) {
    // A save still waiting could write the composer's earlier text over what was just stored.
    showing->draftSaving().cancelDraftSave();
    showing->discardTypingRun();
    showing->setDraft(written);
  }
  // The base moves on after saving apart too, so the same text isn't read back twice. While the
  // slot holds something else, later edits keep going to the same alternate key.
  x.base_ = std::move(written);
  for (const auto& window : store.liveSessions()) {
    if (window->editor().get().chat.id != chat) continue;
    // The edit is already stored, so a failure here is shown in its own window and the remaining
    // windows still reload.
    try {
      window->loadRecoverableDrafts();
    } catch (const std::exception& e) {
      window->showNotice(e.what());
    }
  }
}

} // namespace quorl
