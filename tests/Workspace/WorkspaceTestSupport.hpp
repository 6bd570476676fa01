#pragma once

#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/LibraryTransfer.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/TitleTasks.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "tests/Runs/FakeTransport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorl::testing {

// A library in a private folder, a manual scheduler on virtual time, and the services a store
// is built from; `library` is the writer until `start` hands it to the first workspace.
class WorkspaceFixture {
 public:
  WorkspaceFixture() : transport(scheduler) {
    std::filesystem::create_directories(folder / "config");
    library = Library::open(folder / "library.sqlite3");
  }

  // Builds the first tab, its workspace and the store on the library. The pointer handed back owns
  // the tab, so dropping it ends the tab as dropping a window would.
  std::shared_ptr<Workspace> start() {
    WorkspaceStore::Services services{
        .library = std::move(library),
        .transport = service ? service : &transport,
        .scheduler = &scheduler,
        .endpointSession = &http,
        .standardDefaults = std::make_shared<UserDefaults>("Quorl", folder / "config"),
        .keychain = std::make_shared<MemoryKeychain>(),
        .localTransport = MCPPipes::factory(),
        .externalDrafts = externalDrafts,
        .microphones = microphones};
    std::shared_ptr<TabModel> tab = TabModel::first(std::move(services));
    return std::shared_ptr<Workspace>(tab, &tab->workspace());
  }

  // Chats "A", "B" and "C" (modified in that order, so "C" is the newest), each a prompt "X-p"
  // and a reply "X-r"; the first workspace shows "A".
  std::shared_ptr<Workspace> startOnThreeChats() {
    for (const char* id : {"A", "B", "C"}) addChat(*library, id, id);
    library->set("last", std::string("A"));
    return start();
  }

  // The chat "A" (titled "A"), a prompt and a reply, shown in the first workspace.
  std::shared_ptr<Workspace> startOnOneChat() {
    addChat(*library, "A", "A");
    library->set("last", std::string("A"));
    return start();
  }

  // Chats "A" ("Apples") and "B" ("Berries"), each a prompt and a reply; the first workspace shows
  // "A".
  std::shared_ptr<Workspace> startOnTwoChats() {
    addChat(*library, "A", "Apples");
    addChat(*library, "B", "Berries");
    library->set("last", std::string("A"));
    return start();
  }

  // A stored chat with a prompt and a reply under it; returns the reply's id.
  static std::string addChat(Library& lib, const std::string& id, const std::string& title) {
    ChatStore(lib).save(Chat{.id = id, .title = title}, true, TitleSource::manual);
    Message prompt = messageNamed(id + "-p", std::nullopt, Role::user);
    Message reply = messageNamed(id + "-r", prompt.id, Role::assistant);
    ChatStore(lib).insert(prompt, id);
    ChatStore(lib).insert(reply, id);
    return reply.id;
  }

  void advance(std::chrono::milliseconds by) { scheduler.advance(by); }
  // Every open reply stream answers "Done." and ends.
  void finishStreams() {
    scheduler.runUntilIdle();
    for (const auto& stream : transport.open()) {
      transport.send(*stream, FakeTransport::text("Done.", "stop"));
      transport.end(*stream);
    }
    scheduler.runUntilIdle();
  }

  TemporaryFolder folder;
  ManualScheduler scheduler;
  FakeTransport transport;
  // The store's chat service in place of `transport`, when set before `start`.
  Transport* service = nullptr;
  // The external editor's drafts, when set before `start`.
  std::shared_ptr<ExternalDrafts> externalDrafts;
  // Makes each window's microphone, when set before `start`.
  std::function<std::shared_ptr<Microphone>()> microphones;
  HTTPClient http;
  std::unique_ptr<Library> library;
};

// A registry of drafts open in an outside editor whose folders go in `folder`, on `environment`
// (this process's by default) otherwise.
inline std::shared_ptr<ExternalDrafts>
privateExternalDrafts(Scheduler& scheduler, const std::filesystem::path& folder,
                      Environment environment = EditorDesktop::processEnvironment()) {
  environment["TMPDIR"] = folder.string();
  return std::make_shared<ExternalDrafts>(scheduler, nullptr,
                                          std::make_shared<const EditorDesktop>(environment));
}

// One keystroke as the composer reports it: the run's base is kept, the text replaced, and the
// debounced save scheduled.
inline void type(Workspace& workspace, const std::string& text) {
  Draft next = workspace.draft().get();
  next.text = text;
  workspace.typeDraft(std::move(next));
  workspace.draftSaving().saveDraftLater();
}

// Installs one of the window's hooks, keeping the others.
template <class Hook, class Value>
void install(Workspace& workspace, Hook WindowHooks::*hook, Value value) {
  WindowHooks hooks = workspace.hooks();
  hooks.*hook = std::move(value);
  workspace.setHooks(std::move(hooks));
}

inline void openBlank(Workspace& workspace) {
  workspace.opening().openChat(
      workspace.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
}

// Files the chat in the Trash, in the library and in the store's places.
inline void moveToTrash(Workspace& workspace, const std::string& chat) {
  Place place = workspace.placeOrDefault(chat);
  place.status = ChatStatus::trash;
  place.trashedAt = Date::now();
  ChatStore(workspace.store().library()).save(place, chat);
  workspace.store().setPlace(chat, place);
}

inline std::string storedText(Library& library, const std::string& chat,
                              const std::string& slot = "composer") {
  const auto draft = LocalDrafts(library).draft(chat, slot);
  return draft ? draft->text : "(none)";
}

// A pasteboard of items the test lists; each picture type with its bytes.
class FakePasteboard final : public Pasteboard {
 public:
  struct Entry {
    std::optional<std::filesystem::path> file;
    std::vector<std::pair<std::string, std::string>> pictures;
  };

  explicit FakePasteboard(std::vector<Entry> listed) : entries(std::move(listed)) {}

  std::int64_t changeCount() const override { return count; }
  bool offersAttachments() const override {
    return std::ranges::any_of(
        entries, [](const Entry& e) { return e.file.has_value() || !e.pictures.empty(); });
  }
  std::vector<Item> items() const override {
    ++itemReads;
    std::vector<Item> items;
    for (const Entry& entry : entries) {
      Item item{.file = entry.file};
      for (const auto& picture : entry.pictures) item.pictureTypes.push_back(picture.first);
      items.push_back(std::move(item));
    }
    return items;
  }
  std::optional<std::string> data(std::size_t index, const std::string& type) const override {
    if (withholdsData) return std::nullopt;
    for (const auto& picture : entries.at(index).pictures) {
      if (picture.first == type) return picture.second;
    }
    return std::nullopt;
  }

  std::vector<Entry> entries;
  std::int64_t count = 7;
  // Lists picture types but gives no bytes for them.
  bool withholdsData = false;
  mutable int itemReads = 0;
};

// A file nobody may read: mode 000. Root reads any file whatever its mode, so while this lives a
// root test's thread gives up that right (its effective capabilities to override file modes); the
// file is read on that thread, as a drop or paste reads it.
class UnreadableFile {
 public:
  UnreadableFile(std::filesystem::path path, const std::string& contents) : path_(std::move(path)) {
    std::ofstream(path_, std::ios::binary) << contents;
    std::filesystem::permissions(path_, std::filesystem::perms::none);
    if (::geteuid() != 0) return;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~UnreadableFile() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether opening the file fails on this thread, as the test needs.
  bool unreadable() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }

 private:
  std::filesystem::path path_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

} // namespace quorl::testing
