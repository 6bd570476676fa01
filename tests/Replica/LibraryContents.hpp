#pragma once

// Two libraries that replicate must end holding the same things: a library seeded with a bit of
// everything that replicates, its edits once linked, and its contents in a canonical form to
// compare line by line.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl::testing {

// Chats with turns and a picture, a trashed chat, and a draft, before the library is linked.
inline void seedBeforeLink(Library& library) {
  const std::string picture = AttachmentStore(library).store("picture bytes");
  library.transaction([&] {
    ChatStore chats(library);
    chats.save(Chat{.id = "C1", .title = "Plans"}, true, TitleSource::manual);
    Message prompt = messageNamed("p1", std::nullopt, Role::user, RunState::complete, "Hello");
    prompt.info.images = std::vector<std::string>{picture};
    chats.insert(prompt, "C1");
    chats.insert(messageNamed("r1", "p1", Role::assistant, RunState::streaming, ""), "C1");
    chats.insert(messageNamed("p2", "r1", Role::user, RunState::complete, "More"), "C1");
    chats.save(Chat{.id = "C2", .title = "Old"}, true, TitleSource::manual);
    chats.insert(messageNamed("q1", std::nullopt, Role::user), "C2");
    chats.save(Chat{.id = "C3", .title = "Gone"}, true, TitleSource::manual);
    chats.insert(messageNamed("g1", std::nullopt, Role::user), "C3");
  });
  DraftStore(library).saveDraft(Draft{.text = "half a thought"}, "C1", "root", DraftTarget::root());
}

// What the user does once the library is linked: a finished reply, renames, a pin, a purge, a tag,
// favorites and a longer draft.
inline void editAfterLink(Library& library) {

  Message reply = *ChatStore(library).message("r1");
  reply.text = "The answer";
  reply.state = RunState::complete;
  ChatStore(library).update(reply);
  ChatStore(library).setTitle("Plans, renamed", "C1", TitleSource::manual);
  SharedSettings(library).setPin(2, "C1");
  SharedSettings(library).file("C2", ChatStatus::trash, Date{700'000'000});
  SharedSettings(library).file("C3", ChatStatus::trash, Date{700'000'000});
  ChatStore(library).purgeTrash({"C3"});
  library.transaction([&] {
    ChatTag tag{.id = "T", .name = "Work", .key = "T"};
    FieldStore(library).record(SharedValue::Tag{tag}, "T");
    TagStore(library).storeTag(tag);
  });
  TagStore(library).setTag("T", {"C1"}, true);
  SharedSettings(library).saveFavorites({"m/one", "m/two"});
  DraftStore(library).saveDraft(Draft{.text = "a whole thought"}, "C1", "root",
                                DraftTarget::root());
}

// Everything both libraries must agree on, each line in a canonical form.
inline std::vector<std::string> libraryContents(Library& library) {
  std::vector<std::string> lines;
  auto rows = [&](std::string_view label, std::string_view sql) {
    for (const SQLRow& row : library.query(sql)) {
      std::string line(label);
      for (const SQLValue& value : row) line += " " + value.value_or("NULL");
      lines.push_back(line);
    }
  };
  for (const SQLRow& row :
       library.query("SELECT kind,subject,value FROM shared_field ORDER BY kind,subject")) {
    lines.push_back("field " + *row[0] + " " + *row[1] + " " +
                    canonicalJSON(library.decode<SharedField>(*row[2])));
  }
  for (const SQLRow& row : library.query("SELECT id FROM chat ORDER BY id")) {
    const std::string& chat = *row[0];
    lines.push_back("chat " + canonicalJSON(*ChatStore(library).chat(chat)) + " " +
                    canonicalJSON(ChatStore(library).storedPlace(chat)));
    for (const Message& m : ChatStore(library).messages(chat, true)) {
      lines.push_back("turn " + chat + " " + canonicalJSON(m));
    }
  }
  rows("order", "SELECT m.id,v.owner,v.ordinal,v.revision FROM message m JOIN turn_version v ON "
                "v.id=m.id ORDER BY v.ordinal,m.id");
  rows("tag", "SELECT id,name,folded,hidden,key FROM tag ORDER BY id");
  rows("member", "SELECT chat,tag FROM chat_tag ORDER BY chat,tag");
  rows("draft", "SELECT id,chat,slot,value FROM draft_head ORDER BY id");
  rows("alias", "SELECT handle,number,chat,turn FROM legacy_alias ORDER BY 1,2,3,4");
  rows("asset", "SELECT id,hex(bytes) FROM asset ORDER BY id");
  lines.push_back("favorites " +
                  canonicalJSON(library.setting("favorites", std::vector<std::string>{})));
  return lines;
}

inline void expectSameContents(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ASSERT_EQ(a[i], b[i]) << "first difference at line " << i;
  }
  ASSERT_EQ(a.size(), b.size());
}

} // namespace quorl::testing
