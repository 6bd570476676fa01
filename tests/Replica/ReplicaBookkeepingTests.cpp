/*
 * Checks the upload side of replication: what ReplicaBookkeeping lists as pending, what an
 * acknowledgement clears, and how linking an account turns existing content into records. The
 * usual path is to list, perhaps change the library, acknowledge the list, then read the dirty
 * flags or list again. Listing leaves the flags alone, so the state that matters sits in the
 * library's tables, and many tests write those tables directly to reach a state quickly. Binding
 * and seeding run inside a transaction opened by the caller.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Texts = std::vector<std::string>;

// A linked library with one of each thing that waits for upload: the title field and turn of a
// chat, a draft revision, an older short link, and a picture the cloud doesn't know yet.
struct Linked {
  Linked() : library(Library::open(std::nullopt)) {
    // The picture is stored first because the message below refers to it by the id that store
    // returns; that reference is what makes it wait for upload.
    picture = AttachmentStore(*library).store("picture bytes");
    // The chat is saved before the message that belongs to it, both in one transaction.
    library->transaction([&] {
      ChatStore(*library).save(Chat{.id = "C", .title = "Plans"}, true, TitleSource::manual);
      Message prompt = messageNamed("M", std::nullopt, Role::user);
      prompt.info.images = Texts{picture};
      ChatStore(*library).insert(prompt, "C");
    });
    DraftStore(*library).saveDraft(Draft{.text = "draft"}, "C", "root", DraftTarget::root());
    // The last value is the dirty flag; with 0 the alias would not be listed.
    library->query("INSERT INTO legacy_alias VALUES('plans','','C','',1)");
  }
  Texts column(const std::string& sql, const SQLArguments& arguments = {}) {
    Texts values;
    for (const SQLRow& row : library->query(sql, arguments)) {
      values.push_back(row.at(0).value_or("NULL"));
    }
    return values;
  }
  ReplicaBookkeeping books() { return ReplicaBookkeeping(*library); }
  // The default limit of 100 is far above the handful of records a test creates, so a list is cut
  // short just where a test passes a smaller one.
  std::vector<ReplicaRecord> pending(std::int64_t limit = 100, const Texts& held = {}) {
    return books().pendingRecords(limit, held);
  }
  Texts kinds(const std::vector<ReplicaRecord>& records) {
    Texts names;
    for (const ReplicaRecord& record : records) names.emplace_back(record.kind());
    return names;
  }

  std::unique_ptr<Library> library;
  std::string picture;
};

TEST(ReplicaBookkeepingTest, PendingRecordsComeInTheirOrderWithinTheLimit) {
  Linked linked;
  EXPECT_EQ(linked.kinds(linked.pending()),
            (Texts{"field", "field", "draft", "turn", "alias", "asset"}))
      << "the title and activity fields, then the rest; the picture last";
  // The limit counts records across the kinds, not per kind: 3 takes both fields and the draft and
  // stops before the turn.
  EXPECT_EQ(linked.pending(0), std::vector<ReplicaRecord>{});
  EXPECT_EQ(linked.kinds(linked.pending(3)), (Texts{"field", "field", "draft"}));
  // Listing writes nothing: the same records come back until acknowledged.
  EXPECT_EQ(linked.pending(), linked.pending());

  const std::string revision = linked.column("SELECT id FROM draft_head").at(0);
  // A held draft revision is skipped by its id, and the records behind it move up; its dirty flag
  // is not touched.
  EXPECT_EQ(linked.kinds(linked.pending(100, {revision})),
            (Texts{"field", "field", "turn", "alias", "asset"}));

  // Pending attachment work goes first and takes the place of the unknown picture.
  const std::string spare = AttachmentStore(*linked.library).store("spare");
  // The spare picture is known to the cloud and queued in cloud_gc, which makes it a retirement
  // with requested false. While that waits, the picture of message M is not listed, so the count
  // stays at six.
  linked.library->query("INSERT INTO known_asset VALUES(?)", {spare});
  linked.library->query("INSERT INTO cloud_gc VALUES(?)", {spare});
  const ReplicaRecord retire{ReplicaRecord::Retirement{spare, false}};
  EXPECT_EQ(linked.pending(1), std::vector<ReplicaRecord>{retire});
  EXPECT_EQ(linked.kinds(linked.pending()),
            (Texts{"retirement", "field", "field", "draft", "turn", "alias"}));
}

TEST(ReplicaBookkeepingTest, AwaitedRecordsAreLeftOutUntilTheirAcknowledgementIsCommitted) {
  Linked linked;
  // With the alias from the fixture, whose number is empty, this makes four rows that differ by
  // number.
  linked.library->query("INSERT INTO legacy_alias VALUES('plans','1','C','M',1),"
                        "('plans','2','C','N',1),('plans','3','C','O',1)");
  auto aliases = [&](const std::vector<ReplicaRecord>& records) {
    Texts numbers;
    for (const ReplicaRecord& record : records) {
      if (const auto* alias = record.get<LegacyAlias>()) numbers.push_back(alias->number);
    }
    return numbers;
  };
  auto pending = [&](const AwaitedRecords& awaited) {
    return linked.books().pendingRecords(100, {}, awaited);
  };
  const std::vector<ReplicaRecord> all = linked.pending();
  ASSERT_EQ(aliases(all), (Texts{"", "1", "2", "3"})) << "in the order they were stored";

  AwaitedRecords awaited;
  // Awaited are both fields, the turn and two aliases. The numbers compare as strings, so "" and
  // "1" pass the test against "1" while "2" and "3" do not.
  for (const ReplicaRecord& record : all) {
    if (record.get<SharedField>() || record.get<ReplicaTurn>()) awaited.add(record);
    if (const auto* alias = record.get<LegacyAlias>(); alias && alias->number <= "1") {
      awaited.add(record);
    }
  }
  EXPECT_EQ(linked.kinds(pending(awaited)), (Texts{"draft", "alias", "alias", "asset"}));
  EXPECT_EQ(aliases(pending(awaited)), (Texts{"2", "3"}));

  // An awaited alias whose row is gone lists no alias: the caller commits and asks again.
  linked.library->query("DELETE FROM legacy_alias WHERE number='1'");
  // Aliases 2 and 3 still wait here, yet none is listed. The same call with nothing awaited
  // returns "", 2 and 3, so the gap lasts only as long as the awaited set is passed.
  EXPECT_EQ(aliases(pending(awaited)), Texts{});
  EXPECT_EQ(aliases(pending({})), (Texts{"", "2", "3"}));
}

TEST(ReplicaBookkeepingTest, AnAcknowledgementClearsOnlyWhatDidNotChangeSinceItWasListed) {
  // One round of list and acknowledge. `before` runs ahead of the listing and `after` between
  // listing and acknowledging, which is where a change must survive; `state` is a query whose
  // first column is compared with `expected`.
  struct Case {
    const char* name;
    std::string kind;
    std::function<void(Linked&)> before;
    std::function<void(Linked&)> after;
    std::string state;
    Texts expected;
  };
  const auto nothing = [](Linked&) {};
  const std::vector<Case> cases = {
      {"a field",
       "field",
       nothing,
       nothing,
       "SELECT dirty FROM shared_field WHERE kind='title' AND subject='C'",
       {"0"}},
      {"a field renamed after listing",
       "field",
       nothing,
       [](Linked& l) { ChatStore(*l.library).setTitle("Renamed", "C", TitleSource::manual); },
       "SELECT dirty FROM shared_field WHERE kind='title' AND subject='C'",
       {"1"}},
      {"a turn", "turn", nothing, nothing, "SELECT dirty FROM turn_version WHERE id='M'", {"0"}},
      {"a turn edited after listing",
       "turn",
       nothing,
       [](Linked& l) {
         // The edit gives the turn a version newer than the listed one, so acknowledging the
         // listed one must leave it dirty.
         Message m = *ChatStore(*l.library).message("M");
         m.text = "edited";
         ChatStore(*l.library).update(m);
       },
       "SELECT dirty FROM turn_version WHERE id='M'",
       {"1"}},
      {"a draft revision", "draft", nothing, nothing, "SELECT dirty FROM draft_head", {"0"}},
      {"a draft with a newer revision",
       "draft",
       nothing,
       [](Linked& l) {
         // A second save replaces the head with a new revision. The acknowledgement names the
         // older one and must not clear the flag of the newer.
         DraftStore(*l.library).saveDraft(Draft{.text = "more"}, "C", "root", DraftTarget::root());
       },
       "SELECT dirty FROM draft_head",
       {"1"}},
      {"an alias", "alias", nothing, nothing, "SELECT dirty FROM legacy_alias", {"0"}},
      {"an attachment: known, and its compacted form goes next",
       "asset",
       nothing,
       [](Linked& l) {
         // The encoding turns up clean, with dirty 0, after the plain bytes were listed.
         // Acknowledging those bytes sets it to 1, so the compacted form is what gets uploaded
         // next.
         l.library->query("INSERT INTO asset_encoding VALUES(?,'D1',0)", {l.picture});
       },
       "SELECT (SELECT count(*) FROM known_asset)||' '||(SELECT dirty FROM asset_encoding)",
       {"1 1"}},
      {"a compacted attachment",
       "compactAsset",
       [](Linked& l) {
         // Dirty is 1 before the listing, because the compacted form has to be in the list for
         // this case to acknowledge it.
         l.library->query("INSERT INTO asset_encoding VALUES(?,'D1',1)", {l.picture});
       },
       nothing,
       "SELECT dirty FROM asset_encoding",
       {"0"}},
      {"a compacted attachment whose encoding was replaced",
       "compactAsset",
       [](Linked& l) {
         // D1 is what gets listed; by the time it is acknowledged the row says D2, so the flag has
         // to stay 1.
         l.library->query("INSERT INTO asset_encoding VALUES(?,'D1',1)", {l.picture});
       },
       [](Linked& l) { l.library->query("UPDATE asset_encoding SET digest='D2',dirty=1"); },
       "SELECT digest||' '||dirty FROM asset_encoding",
       {"D2 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case, so flags cleared by one can't help the next.
    Linked linked;
    c.before(linked);
    std::vector<ReplicaRecord> listed;
    // Just the records of the kind under test are acknowledged. For "field" that is two, the title
    // and the activity.
    for (const ReplicaRecord& record : linked.pending()) {
      if (record.kind() == c.kind) listed.push_back(record);
    }
    // Without this check a kind that was never listed would acknowledge nothing, and the cases
    // that expect a flag of 1 would pass for the wrong reason.
    ASSERT_FALSE(listed.empty());
    c.after(linked);
    linked.books().acknowledge(listed);
    EXPECT_EQ(linked.column(c.state), c.expected);
  }
}

TEST(ReplicaBookkeepingTest, AnAcknowledgementFailsWhole) {
  Linked linked;
  std::vector<ReplicaRecord> listed = linked.pending();
  // The alias is one record among six. Its refused update has to undo whatever was already cleared
  // for the others, which the unchanged list below proves.
  linked.library->script("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON legacy_alias BEGIN "
                         "SELECT raise(ABORT,'refused'); END;");
  EXPECT_EQ(messageOf([&] { linked.books().acknowledge(listed); }), "refused");
  EXPECT_EQ(linked.pending(), listed);
}

TEST(ReplicaBookkeepingTest, AReferencedPictureIsListedUntilTheCloudKnowsIt) {
  Linked linked;
  // Clears the other flags by hand. The picture has no such flag: it is listed because a message
  // refers to it and known_asset doesn't have it.
  linked.library->query("UPDATE shared_field SET dirty=0");
  linked.library->query("UPDATE draft_head SET dirty=0");
  linked.library->query("UPDATE turn_version SET dirty=0");
  linked.library->query("UPDATE legacy_alias SET dirty=0");
  const ReplicaRecord picture{ReplicaRecord::Asset{linked.picture, {"picture bytes"}}};
  EXPECT_EQ(linked.pending(), std::vector<ReplicaRecord>{picture});
  EXPECT_EQ(linked.pending(), std::vector<ReplicaRecord>{picture});
  // The cloud doesn't know the picture yet, so it can't count as one to fetch from there.
  EXPECT_EQ(linked.books().missingKnownAsset(), std::nullopt);
  linked.books().acknowledge({picture});
  EXPECT_EQ(linked.pending(), std::vector<ReplicaRecord>{});

  // Known in the cloud, referenced, and gone from here: the bytes are missing.
  EXPECT_TRUE(linked.books().attachmentAvailable(linked.picture));
  // With foreign keys enforced, SQLite could refuse to delete a picture that other rows still
  // refer to.
  linked.library->query("PRAGMA foreign_keys=OFF");
  linked.library->query("DELETE FROM asset");
  EXPECT_FALSE(linked.books().attachmentAvailable(linked.picture));
  EXPECT_EQ(linked.books().missingKnownAsset(), linked.picture);
  linked.library->query("INSERT INTO cloud_retired VALUES(?,0)", {linked.picture});
  EXPECT_EQ(linked.books().missingKnownAsset(), std::nullopt) << "retired";
}

TEST(ReplicaBookkeepingTest, BindingRefusesAnotherAccountAndSeedsOnce) {
  auto library = Library::open(std::nullopt);
  ReplicaBookkeeping books(*library);
  // A key without a value reads as "absent", so a missing flag can be told from a stored one.
  auto local = [&](const char* key) { return library->localValue(key).value_or("absent"); };
  library->transaction([&] { books.bindCloudAccount("_first"); });
  EXPECT_EQ(local("account"), "_first");
  EXPECT_EQ(local("initialized"), "1");
  EXPECT_EQ(local("mirrorSeeded"), "1");

  // Set so that a refused binding can be seen to leave it alone; the accepted one further down
  // resets it to 0.
  library->setLocal("paused", "1");
  EXPECT_EQ(messageOf([&] { library->transaction([&] { books.bindCloudAccount("_other"); }); }),
            "This library is linked to a different iCloud account.");
  EXPECT_EQ(local("account"), "_first");
  EXPECT_EQ(local("paused"), "1");

  // Seeding runs again only for a pass whose flag is missing.
  library->transaction([&] {
    ChatStore(*library).save(Chat{.id = "C", .title = "Later"}, true, TitleSource::manual);
  });
  // The title field is removed while the "initialized" flag stays. Deleting "mirrorSeeded" alone
  // must not bring the title back, since titles belong to the pass that is already done.
  library->query("DELETE FROM shared_field");
  library->query("DELETE FROM cloud_local WHERE key='mirrorSeeded'");
  library->transaction([&] { books.bindCloudAccount("_first"); });
  EXPECT_EQ(local("paused"), "0");
  EXPECT_EQ(local("needsConsent"), "0");
  EXPECT_TRUE(library->query("SELECT 1 FROM shared_field WHERE kind='title'").empty());
}

TEST(ReplicaBookkeepingTest, SeedingTurnsWhatTheLibraryHeldIntoFieldsAndRevisions) {
  auto library = Library::open(std::nullopt);
  library->transaction([&] {
    ChatStore chats(*library);
    // Chat A has a title, a pin and a message; B has neither title nor message; N has both but
    // gets a broken time below. The expected subjects follow from these gaps.
    chats.save(Chat{.id = "A", .title = "Plans", .pin = 3}, true, TitleSource::manual);
    chats.insert(messageNamed("M", std::nullopt, Role::user), "A");
    chats.save(Chat{.id = "B"}, true, TitleSource::manual);
    chats.save(Chat{.id = "N", .title = "Odd"}, true, TitleSource::manual);
    chats.insert(messageNamed("N1", std::nullopt, Role::user), "N");
  });
  // A library from before replication: no fields, and drafts that have no revisions yet.
  library->query("DELETE FROM shared_field");
  library->query("UPDATE chat SET modified='not a number' WHERE id='N'");
  // These rows go straight into the draft table, past DraftStore, and so have no revision until
  // seeding makes one.
  const std::string draft = library->encode(Draft{.text = "typed"});
  for (const char* target : {"root", "reply:M", "edit:M"}) {
    library->query("INSERT INTO draft(chat,target,value) VALUES('A',?,?)", {target, draft});
  }
  // B's draft gets a revision saying "kept", then its row is overwritten with "typed". The two
  // texts differ so that the result tells which one seeding used.
  DraftStore(*library).saveDraft(Draft{.text = "kept"}, "B", "root", DraftTarget::root());
  library->query("INSERT OR REPLACE INTO draft(chat,target,value) VALUES('B','root',?)", {draft});
  // The repeated "m/one" must yield one favorite field and one place in the list order, that of
  // its first occurrence.
  library->set("favorites", Texts{"m/one", "m/two", "m/one"});
  // Of the three connections just the first becomes a route: the second has an id that isn't a
  // UUID, and the third carries a final flag of true.
  library->set(
      "connections",
      std::vector<ChatConnection>{
          {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "Local", "https://llm.example.com/v1"},
          {"not-a-uuid", "Odd", "https://odd.example.com/v1"},
          {"7F9619FF-8B86-D011-B42D-00C04FC964FF", "Gone", "https://gone.example.com/v1", true}});

  library->transaction([&] { ReplicaBookkeeping(*library).beginReplication(); });
  auto fields = [&](const char* kind) {
    Texts subjects;
    for (const SQLRow& row :
         library->query("SELECT subject FROM shared_field WHERE kind=? ORDER BY subject", {kind}))
      subjects.push_back(*row[0]);
    return subjects;
  };
  EXPECT_EQ(fields("title"), (Texts{"A", "N"})) << "an untitled chat has no title field";
  EXPECT_EQ(fields("activity"), Texts{"A"}) << "no messages, or a time that isn't a number";
  EXPECT_EQ(fields("pin"), Texts{"A"});
  EXPECT_EQ(fields("favorite"), (Texts{"m/one", "m/two"}));
  EXPECT_EQ(library->query("SELECT json_extract(value,'$.value.listOrder._0') FROM shared_field "
                           "WHERE kind='listOrder' AND subject='favorites'"),
            (SQLRows{{R"(["m/one","m/two"])"}}));
  EXPECT_EQ(fields("modelRoute"), Texts{"6F9619FF-8B86-D011-B42D-00C04FC964FF"});
  // The target of each old draft row becomes both the slot and the aim of its revision, as in
  // "edit:M".
  EXPECT_EQ(library->query("SELECT slot,json_extract(value,'$.content.aim') FROM draft_head WHERE "
                           "chat='A' ORDER BY slot"),
            (SQLRows{{"edit:M", "edit:M"}, {"reply:M", "reply:M"}, {"root", "root"}}));
  EXPECT_EQ(library->query("SELECT json_extract(value,'$.content.text') FROM draft_head WHERE "
                           "chat='B'"),
            (SQLRows{{"kept"}}))
      << "a slot with a revision keeps it";

  // Once seeded, seeding again changes nothing.
  library->query("DELETE FROM shared_field");
  // The first run left its flag, so this one writes nothing and the emptied table stays empty.
  library->transaction([&] { ReplicaBookkeeping(*library).beginReplication(); });
  EXPECT_EQ(fields("title"), Texts{});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
