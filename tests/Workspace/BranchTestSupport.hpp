#pragma once

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorl::testing {

// A window on chat "T", a small tree with sibling replies of two models:
//
//   p1 (prompt)
//   ├─ r1a (model a) ── p2 (prompt) ── r2 (model a)
//   ├─ r1c (model b)
//   └─ r1b (model a, asked again; added after r1c) ── p5 (prompt)
//
// chat "E", whose only message is a reply (a chat without prompts), and chat "F", a reply with a
// prompt under it.
class BranchFixture : public ::testing::Test, protected WorkspaceFixture {
 protected:
  void SetUp() override {
    ChatStore store(*library);
    store.save(Chat{.id = "T", .title = "Tree"}, true, TitleSource::manual);
    for (Message m : {message("p1", std::nullopt, Role::user, "first question"),
                      message("r1a", "p1", Role::assistant, "answer a", "vendor/model-a"),
                      message("r1c", "p1", Role::assistant, "answer c", "vendor/model-b"),
                      message("r1b", "p1", Role::assistant, "answer b", "vendor/model-a"),
                      message("p2", "r1a", Role::user, "second question"),
                      message("r2", "p2", Role::assistant, "answer two", "vendor/model-a"),
                      message("p5", "r1b", Role::user, "other question")}) {
      store.insert(m, "T");
    }
    store.save(Chat{.id = "E", .title = "Empty of prompts"}, true, TitleSource::manual);
    store.insert(message("e1", std::nullopt, Role::assistant, "hello", "vendor/model-a"), "E");
    store.save(Chat{.id = "F", .title = "Reply first"}, true, TitleSource::manual);
    store.insert(message("f0", std::nullopt, Role::assistant, "welcome", "vendor/model-a"), "F");
    store.insert(message("f1", "f0", Role::user, "thanks"), "F");
    library->set("last", std::string("T"));
    workspace = start();
  }

  static Message message(std::string id, std::optional<std::string> parent, Role role,
                         std::string text, std::string model = "") {
    Message m =
        messageNamed(std::move(id), std::move(parent), role, RunState::complete, std::move(text));
    m.model = std::move(model);
    return m;
  }

  Library& lib() { return workspace->store().library(); }
  const Message& node(const std::string& id) { return *workspace->tree().get().find(id); }
  const std::optional<std::string>& cursor() { return workspace->editor().get().cursor; }
  const DraftTarget& target() { return workspace->editor().get().target; }
  // The reading path as identifiers joined by spaces.
  std::string path() {
    std::string ids;
    for (const Message* m : workspace->navigation().readingNodes())
      ids += (ids.empty() ? "" : " ") + m->id;
    return ids;
  }
  // Puts the cursor somewhere without the side effects of a move.
  void placeCursor(std::optional<std::string> at) {
    ChatEditor moved = workspace->editor().get();
    moved.cursor = std::move(at);
    workspace->setEditor(std::move(moved));
    workspace->rememberBranch(workspace->editor().get().cursor);
  }
  void setText(const std::string& text) {
    Draft next = workspace->draft().get();
    next.text = text;
    workspace->setDraft(std::move(next));
  }
  void moveToTrash(const std::string& chat) { quorl::testing::moveToTrash(*workspace, chat); }
  void open(const std::string& chat) {
    workspace->opening().openChat(workspace->opening().resolve(
        ChatDestination{ChatDestination::Stored{*ChatStore(lib()).chat(chat)}}));
  }

  std::shared_ptr<Workspace> workspace;
};

} // namespace quorl::testing
