// Moving the library in and out as one backup document, and the saved instructions as a small
// file: the panels, the refusal while replies run, where a backup is written from, how an import
// reaches the open windows, and the notices.

#include "Quorl/Workspace/LibraryTransfer.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorl {
namespace {

constexpr std::string_view backupName = "Quorl library.json";
constexpr std::string_view instructionsName = "System instructions.json";
constexpr std::string_view json = "json";
// An instruction file is a handful of texts; anything this large is not one.
constexpr std::size_t instructionFileLimit = 64 * 1024 * 1024;

// The sentence followed by the notes of what was passed over, if any.
std::string withNotes(std::string sentence, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) sentence += (sentence.ends_with('.') ? " " : ". ") + note;
  return sentence;
}

// "Library backed up", or, when chats were left out whole, how many of them were written.
std::string backedUpNotice(const BackupSummary& summary) {
  if (summary.chatsLeftOut == 0) return withNotes("Library backed up", summary.notes);
  const std::int64_t all = summary.chats + summary.chatsLeftOut;
  return withNotes("Backed up " + std::to_string(summary.chats) + " of " + std::to_string(all) +
                       (all == 1 ? " chat" : " chats"),
                   summary.notes);
}

std::string importedNotice(int added) {
  return added == 1 ? "Imported 1 chat" : "Imported " + std::to_string(added) + " chats";
}

std::string readInstructionFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto unreadable = [&](int error) {
    return AppError("Couldn’t read “" + name + "”: " + std::strerror(error) + ".");
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw unreadable(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw unreadable(errno);
  if (!S_ISREG(status.st_mode)) throw AppError("“" + name + "” isn’t a file.");
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw unreadable(errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > instructionFileLimit) {
      throw AppError("“" + name + "” is too large to be a file of instructions.");
    }
  }
}

} // namespace

// ---- Backup and import

void LibraryTransfer::transferLibrary(bool importing) {
  const auto panels = frame_.hooks_.filePanels.lock();
  if (importing) {
    if (store_.runQueue().busy()) throw AppError(std::string(busyImport));
    const auto file = panels ? panels->chooseFile(json) : std::nullopt;
    if (!file) return;
    const RestoreResult restored = importLibrary(*file);
    frame_.showNotice(withNotes(importedNotice(restored.added), restored.notes));
    return;
  }

  const auto destination = panels ? panels->chooseDestination(json, backupName) : std::nullopt;
  if (!destination) return;
  // The command returns at once; the backup goes on from the main queue.
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  backingUp_.set(true);
  store_.scheduler().post([weak, destination = *destination] {
    auto self = weak.lock();
    if (!self) return;
    WorkspaceStore& store = *self->store_;
    const auto finished = [weak](std::exception_ptr failure, const BackupSummary& summary) {
      auto backedUp = weak.lock();
      if (!backedUp) return;
      backedUp->transfer().backingUp_.set(false);
      backedUp->showNotice(failure ? errorText(failure) : backedUpNotice(summary));
    };
    // The backup holds what the windows show.
    try {
      store.saveSessions();
    } catch (...) {
      return finished(std::current_exception(), BackupSummary{});
    }
    const auto& path = store.library().path();
    if (!path) {
      // A library without a file has no second connection to read it through.
      try {
        finished(nullptr, BackupWriter(store.library()).backup(destination, Date::now()));
      } catch (...) {
        finished(std::current_exception(), BackupSummary{});
      }
      return;
    }
    Scheduler& main = store.scheduler();
    main.background([&main, finished, library = *path, destination] {
      std::exception_ptr failure;
      BackupSummary summary;
      try {
        auto reader = Library::openReadOnly(library);
        summary = BackupWriter(*reader).backup(destination, Date::now());
      } catch (...) {
        failure = std::current_exception();
      }
      main.post([finished, failure, summary = std::move(summary)] { finished(failure, summary); });
    });
  });
}

RestoreResult LibraryTransfer::importLibrary(const std::filesystem::path& file) {
  if (store_.runQueue().busy()) throw AppError(std::string(busyImport));
  store_.saveSessions();
  ArchiveFile source(file);
  try {
    source.open();
  } catch (const std::exception&) {
    throw AppError("Couldn’t open backup");
  }
  source.close();
  return importLibrary(source);
}

RestoreResult LibraryTransfer::importLibrary(ArchiveSource& source) {
  WorkspaceStore& store = store_;
  Library& library = store.library();
  const std::vector<std::shared_ptr<Workspace>> windows = store.liveSessions();
  std::vector<ChatEditor> editors;
  editors.reserve(windows.size());
  for (const auto& other : windows) editors.push_back(other->editor().get());

  const auto legacyTheme = [](std::string_view bytes) {
    return decodeJSON<Preferences>(bytes).themeSettings();
  };
  std::optional<LibraryOpening> opening;
  const RestoreResult restored = Restore(library).restore(source, Date::now(), legacyTheme, [&] {
    opening = LibraryOpening::read(library, std::nullopt, editors);
  });

  // The window that already shows the opening's chat in its own slot takes it up; else this one.
  std::shared_ptr<Workspace> target = frame_.shared_from_this();
  for (const auto& other : windows) {
    const ChatEditor& shown = other->editor().get();
    if (shown.chat.id == opening->selected.editor.chat.id && !shown.draftScope) {
      target = other;
      break;
    }
  }
  frame_.reloading().reloadTags();
  target->opening().apply(*opening);
  for (const auto& other : windows) {
    if (other != target) other->reloading().reload();
  }
  store.postPreferences(frame_.preferences().zoomedPreferences());
  // The imported chats bring their own Trash dates.
  frame_.trash().scheduleTrashSweep();
  return restored;
}

// ---- Instructions

void LibraryTransfer::transferInstructions(bool importing) {
  const auto panels = frame_.hooks_.filePanels.lock();
  if (!panels) return;
  if (!importing) {
    const auto destination = panels->chooseDestination(json, instructionsName);
    if (!destination) return;
    Paths::replaceFile(*destination, pretty(store_.savedInstructions().get()), "the instructions");
    return;
  }
  const auto file = panels->chooseFile(json);
  if (!file) return;
  const auto read = decodeJSON<std::vector<Instruction>>(readInstructionFile(*file));
  std::vector<Instruction> list = store_.savedInstructions().get();
  std::set<std::string> known;
  for (const Instruction& instruction : list) known.insert(instruction.id);
  for (const Instruction& instruction : read) {
    if (!known.insert(instruction.id).second) continue;
    list.push_back(instruction);
    store_.setSavedInstructions(list);
  }
  SharedSettings(store_.library()).saveInstructions(list);
}

} // namespace quorl
