#pragma once

// A small library on disk, written through the store, that quorl-mcp's tests read: one readable
// chat with an exchange and a follow-up, a hidden chat, a chat in the Trash, and a chat whose
// reply is still queued.

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <filesystem>
#include <memory>

namespace quorl::testing {

class MCPLibraryFixture {
 public:
  explicit MCPLibraryFixture(const std::filesystem::path& folder)
      : path_(folder / "library.sqlite3") {
    writer_ = Library::open(path_);
    Library& library = *writer_;
    ChatStore chats(library);
    library.transaction([&] {
      chats.save(Chat{.id = "C1", .title = "Trip & plans"}, false, TitleSource::manual);
      chats.insert(messageNamed("P1", std::nullopt, Role::user, RunState::complete,
                                "Where should we go in spring?"),
                   "C1");
      chats.insert(messageNamed("R1", "P1", Role::assistant, RunState::complete,
                                "Lisbon is lovely in spring.\nThe light is soft.\nTake the tram."),
                   "C1");
      chats.insert(messageNamed("P2", "R1", Role::user, RunState::complete, "And in autumn?"),
                   "C1");
      chats.insert(messageNamed("R2", "P2", Role::assistant, RunState::complete, "Kyoto."), "C1");

      chats.save(Chat{.id = "HID", .title = "Secret"}, false, TitleSource::manual);
      chats.insert(messageNamed("HP", std::nullopt, Role::user), "HID");
      TagStore(library).storeTag(ChatTag{.id = "hide", .name = "Private", .hidden = true});
      TagStore(library).storeMembership(true, "HID", "hide");

      chats.save(Chat{.id = "TR", .title = "Old"}, false, TitleSource::manual);
      chats.insert(messageNamed("TP", std::nullopt, Role::user), "TR");
      chats.save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "TR");

      chats.save(Chat{.id = "Q", .title = "Waiting"}, false, TitleSource::manual);
      chats.insert(messageNamed("QP", std::nullopt, Role::user), "Q");
      chats.insert(messageNamed("QR", "QP", Role::assistant, RunState::queued, ""), "Q");
    });
  }
  const std::filesystem::path& path() const { return path_; }
  // The writer stays open, as the application would be, so readers see its commits.
  Library& writer() { return *writer_; }
  // The chat's short handle.
  std::string handle(const std::string& chat) {
    SQLRows rows = writer_->query("SELECT handle FROM chat_ref WHERE chat=?", {chat});
    return rows.empty() || !rows[0][0] ? "" : *rows[0][0];
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<Library> writer_;
};

} // namespace quorl::testing
