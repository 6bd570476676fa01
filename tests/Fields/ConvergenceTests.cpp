// Two devices make random edits and exchange what changed in shuffled, partial batches; once
// everything has gone across, both must hold the same fields, rows and turn order.

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Fields/FieldExchangeSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// Deterministic on every platform: only the engine's raw output is used, never a distribution.
class Dice {
 public:
  // The standard fixes the output of mt19937_64 for a given seed, but not the algorithms of the
  // distributions or of std::shuffle. Hence the helpers below are written by hand.
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // n must not be 0, which would divide by zero. The slight bias of the remainder doesn't matter
  // here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  // The list must not be empty, and the result refers into it, so the list has to outlive its use.
  template <class T> const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  template <class T> void shuffle(std::vector<T>& items) {
    // Walks from the end and swaps each place with one at or before it. Three items take two
    // throws and an empty list takes none.
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }
  // Keeps each item with the given chance; the rest are held back for a later exchange.
  template <class T> std::vector<T> some(const std::vector<T>& items, int percent) {
    std::vector<T> kept;
    // One throw for each item, kept or not, so the number of throws depends only on the length.
    // The order is preserved.
    for (const T& item : items) {
      if (chance(percent)) kept.push_back(item);
    }
    return kept;
  }

 private:
  std::mt19937_64 engine_;
};

// A non-ASCII word and one with a slash are in the mix, so that encoding and escaping are
// exercised too.
const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "ünïcode", "a/b"};
// The pools are small on purpose: both devices keep changing the same few tags and models, which
// makes conflicts common.
const std::vector<std::string> tagPool = {"t1", "t2", "t3"};
const std::vector<std::string> modelPool = {"m/one", "m/two", "m/three", "m/four"};

struct Device {
  std::string name;
  std::unique_ptr<Library> library;
  int made = 0;

  // The device's name comes first and one counter serves each kind of thing, as in A-chat1 and
  // then A-prompt2, so ids made on the two devices can't collide.
  std::string fresh(std::string_view what) {
    return name + "-" + std::string(what) + std::to_string(++made);
  }
  std::vector<std::string> column(std::string_view sql, const SQLArguments& arguments = {}) {
    std::vector<std::string> values;
    // A NULL reads as an empty string.
    for (const SQLRow& row : library->query(sql, arguments)) values.push_back(row[0].value_or(""));
    return values;
  }
  // Sorted, so that the same throw picks the same chat in each run of a seed.
  std::vector<std::string> chats() { return column("SELECT id FROM chat ORDER BY id"); }
};

// Two devices restored from one archive: the same turns, finished differently and numbered from
// different places.
void restoreArchive(Device& device, bool better) {
  Library& library = *device.library;
  library.transaction([&] {
    ChatStore(library).save(Chat{.id = "H", .title = "Archive"}, false, TitleSource::manual);
    // The better copy numbers its turns 2, 3, 4 and the other 1, 2, 3, so the same ids start out
    // in conflicting places.
    std::int64_t first = better ? 2 : 1;
    ChatStore(library).insertHistorical(
        messageNamed("h1", std::nullopt, Role::user, RunState::complete, "question"), "H", first);
    // One device holds this reply complete, the other interrupted with a longer text. The test
    // expects the complete one to win, so length alone must not decide.
    ChatStore(library).insertHistorical(
        messageNamed("h2", "h1", Role::assistant,
                     better ? RunState::complete : RunState::interrupted,
                     better ? "full" : "partial answer"),
        "H", first + 1);
    // Both copies of this turn are complete and differ only in text and number, so the devices
    // still have to settle on the same one.
    ChatStore(library).insertHistorical(messageNamed("h3", "h2", Role::user, RunState::complete,
                                                     better ? "longer follow-up" : "follow"),
                                        "H", first + 2);
  });
}

void defineTag(Library& library, const std::string& id, bool hidden) {
  library.transaction([&] {
    ChatTag tag{.id = id, .name = "Tag " + id, .hidden = hidden, .key = id};
    // The shared fields and the local tag row are written in one transaction, so neither can exist
    // without the other.
    FieldStore(library).record(SharedValue::Tag{tag}, id);
    FieldStore(library).record(SharedValue::TagVisibility{hidden}, id);
    TagStore(library).storeTag(tag);
  });
}

void edit(Device& device, Dice& dice) {
  Library& library = *device.library;
  std::vector<std::string> chats = device.chats();
  // Without a chat there is nothing to edit, so one is made. Otherwise about one edit in twelve
  // starts a new chat.
  if (chats.empty() || dice.chance(8)) {
    std::string chat = device.fresh("chat");
    library.transaction([&] {
      ChatStore(library).save(Chat{.id = chat}, true, TitleSource::manual);
      ChatStore(library).insert(messageNamed(device.fresh("prompt"), std::nullopt, Role::user,
                                             RunState::complete, dice.pick(words)),
                                chat);
    });
    return;
  }
  const std::string& chat = dice.pick(chats);
  std::vector<std::string> messages =
      device.column("SELECT id FROM message WHERE chat=? ORDER BY id", {chat});
  // Eleven outcomes, two of which add a prompt, so prompts come up twice as often as any other
  // kind of edit.
  switch (dice.below(11)) {
  case 0:
  case 1: {
    std::vector<std::string> replies = device.column(
        "SELECT id FROM message WHERE chat=? AND role='assistant' ORDER BY id", {chat});
    std::optional<std::string> parent;
    // One prompt in five, and any in a chat without replies, has no parent and starts a new root.
    if (!replies.empty() && dice.chance(80)) parent = dice.pick(replies);
    ChatStore(library).insert(messageNamed(device.fresh("prompt"), parent, Role::user,
                                           RunState::complete, dice.pick(words)),
                              chat);
    return;
  }
  case 2: {
    // Mostly the latest prompt, as a user would, so replies often travel with their prompt.
    std::vector<std::string> prompts = device.column(
        "SELECT id FROM message WHERE chat=? AND role='user' ORDER BY rowid DESC", {chat});
    // A step that finds nothing to work on ends without an edit, here and in the cases below.
    if (prompts.empty()) return;
    // The dice are thrown in a fixed order (never two in one call's arguments, whose order the
    // compiler chooses), so a seed makes the same run with every compiler.
    RunState state = dice.chance(50) ? RunState::queued : RunState::streaming;
    const std::string& parent = dice.chance(60) ? prompts[0] : dice.pick(prompts);
    ChatStore(library).insert(
        messageNamed(device.fresh("reply"), parent, Role::assistant, state, ""), chat);
    return;
  }
  case 3: {
    // Only replies this replica owns are continued. Those received from the other device are left
    // to it, even while they are still running.
    std::vector<std::string> running = device.column(
        "SELECT m.id FROM message m JOIN turn_version v ON v.id=m.id WHERE v.owner=? AND "
        "m.state IN ('queued','streaming') ORDER BY m.id",
        {library.replicaID()});
    if (running.empty()) return;
    Message reply = *ChatStore(library).message(dice.pick(running));
    reply.text += dice.pick(words);
    // Streaming is listed twice, so two throws in five keep the reply running and the others end
    // it in one of three ways.
    const RunState next[] = {RunState::streaming, RunState::streaming, RunState::complete,
                             RunState::stopped, RunState::failed};
    reply.state = next[dice.below(5)];
    ChatStore(library).update(reply);
    return;
  }
  case 4: {
    auto source = static_cast<TitleSource>(dice.below(3));
    ChatStore(library).setTitle(dice.pick(words), chat, source);
    return;
  }
  case 5:
    // About a third of these edits remove the pin. The others choose one of five values, so the
    // same value often turns up on several chats.
    SharedSettings(library).setPin(
        dice.chance(30) ? std::nullopt : std::optional<std::int64_t>(std::int64_t(dice.below(5))),
        chat);
    return;
  case 6: {
    // The dates fall within a span of 1000, so the order in which edits are made says nothing
    // about the order of their dates.
    Date date{double(700'000'000 + dice.below(1000))};
    SharedSettings(library).file(chat, dice.chance(50) ? ChatStatus::trash : ChatStatus::active,
                                 date);
    return;
  }
  case 7:
    if (dice.chance(40)) {
      bool hidden = dice.chance(30);
      defineTag(library, dice.pick(tagPool), hidden);
    } else {
      bool member = dice.chance(70);
      // The tag may be one this device hasn't defined yet, so membership can travel ahead of the
      // tag itself.
      TagStore(library).setTag(dice.pick(tagPool), {chat}, member);
    }
    return;
  case 8:
    if (messages.empty()) return;
    library.transaction([&] {
      const std::string& message = dice.pick(messages);
      FieldStore(library).record(SharedValue::Branch{chat, dice.chance(70)}, message);
    });
    return;
  case 9: {
    // The subset may come out empty, so clearing the favorites is covered as well.
    std::vector<std::string> favorites = dice.some(modelPool, 50);
    dice.shuffle(favorites);
    SharedSettings(library).saveFavorites(favorites);
    return;
  }
  default:
    // The archive chat is spared, because the end of the test reads its turns by id. Another chat
    // is put in the trash just before the purge, which works on trashed chats.
    if (chat != "H" && dice.chance(30)) {
      SharedSettings(library).file(chat, ChatStatus::trash, Date{700'000'000});
      ChatStore(library).purgeTrash({chat});
    }
    return;
  }
}

// Replica identifiers break ties between fields, so a repeatable run needs fixed ones.
std::unique_ptr<Library> openAs(const std::filesystem::path& file, const std::string& replica) {
  // The first open creates the database with its replica row and closes it at the end of the
  // statement. The second open then starts with the fixed identifier.
  Library::open(file)->query("UPDATE local_replica SET replica=?", {replica});
  return Library::open(file);
}

struct Traffic {
  // Counts exchanges that left turns waiting at the receiver, not the turns themselves.
  int parkedBatches = 0;
  int historicalTurns = 0;
};

// One exchange from one device to the other. With `everything` false, some rows are held back
// and the rest cut into a page, so replies can arrive before their prompts.
void send(Device& from, Device& to, Dice& dice, bool everything, Traffic& traffic) {
  std::vector<SharedField> fields = FieldStore(*from.library).pendingFields(-1);
  // A partial exchange takes at most 12 turns before more are dropped. The other limit is far
  // above what a run creates.
  std::vector<ReplicaTurn> turns =
      TurnStore(*from.library).pendingTurns(everything ? 1'000'000 : 12);
  if (!everything) {
    fields = dice.some(fields, 60);
    // Holding back the oldest turn sends replies ahead of their prompts.
    if (!turns.empty() && dice.chance(40)) turns.erase(turns.begin());
    turns = dice.some(turns, 60);
  }
  dice.shuffle(fields);
  dice.shuffle(turns);
  for (const ReplicaTurn& t : turns) traffic.historicalTurns += t.historical() ? 1 : 0;
  // Fields and turns may arrive in either order, so neither can rely on the other being there
  // already.
  bool turnsFirst = dice.chance(50);
  to.library->transaction([&] {
    if (turnsFirst) TurnStore(*to.library).receive(turns, {}, from.name, "checkpoint");
    for (const SharedField& field : fields) testing::deliver(*to.library, field);
    if (!turnsFirst) TurnStore(*to.library).receive(turns, {}, from.name, "checkpoint");
  });
  if (!to.library->query("SELECT 1 FROM incoming_turn").empty()) ++traffic.parkedBatches;
  // Only what was delivered is acknowledged, and only after the transaction. Held-back items stay
  // pending and go in a later exchange, while acknowledging them here would lose them.
  FieldStore(*from.library).acknowledgeFields(fields);
  TurnStore(*from.library).acknowledgeTurns(turns);
}

bool quiet(Device& device) {
  // Asking for a single item of each sort is enough to tell whether anything is pending.
  return FieldStore(*device.library).pendingFields(1).empty() &&
         TurnStore(*device.library).pendingTurns(1).empty();
}

// Everything both devices must agree on, each line in canonical form.
std::vector<std::string> snapshot(Device& device) {
  Library& library = *device.library;
  std::vector<std::string> lines;
  for (const SQLRow& row :
       library.query("SELECT kind,subject,value FROM shared_field ORDER BY kind,subject")) {
    // The value is decoded and written again in canonical form, so two encodings of equal content
    // don't count as a difference.
    lines.push_back("field " + *row[0] + " " + *row[1] + " " +
                    canonicalJSON(library.decode<SharedField>(*row[2])));
  }
  for (const std::string& chat : device.chats()) {
    std::optional<Chat> stored = ChatStore(library).chat(chat);
    lines.push_back("chat " + canonicalJSON(*stored) + " " +
                    canonicalJSON(ChatStore(library).storedPlace(chat)));
    for (const Message& m : ChatStore(library).messages(chat, true)) {
      lines.push_back("turn " + chat + " " + canonicalJSON(m));
    }
  }
  auto rows = [&](std::string_view label, std::string_view sql) {
    for (const SQLRow& row : library.query(sql)) {
      std::string line(label);
      // A missing value is spelled out, so it can't be mistaken for an empty string.
      for (const SQLValue& value : row) line += " " + value.value_or("NULL");
      lines.push_back(line);
    }
  };
  // Equal ordinals are sorted by id. Without a full order, equal tables could list their rows
  // differently and fail the comparison.
  rows("order", "SELECT m.id,v.owner,v.ordinal,v.revision FROM message m JOIN turn_version v ON "
                "v.id=m.id ORDER BY v.ordinal,m.id");
  rows("tag", "SELECT id,name,folded,hidden,key FROM tag ORDER BY id");
  rows("member", "SELECT chat,tag FROM chat_tag ORDER BY chat,tag");
  rows("pruned", "SELECT id FROM pruned_turn ORDER BY id");
  rows("hidden", "SELECT chat FROM hidden_chat ORDER BY chat");
  lines.push_back("favorites " +
                  canonicalJSON(library.setting("favorites", std::vector<std::string>{})));
  return lines;
}

void expectSame(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The shared length is compared before the sizes, so a failure names the first line that differs
  // instead of two counts.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ASSERT_EQ(a[i], b[i]) << "first difference at line " << i;
  }
  ASSERT_EQ(a.size(), b.size());
}

TEST(ConvergenceTest, RandomEditsAndShuffledExchangesEndEqual) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The folders are declared before the devices, so the databases are closed before their
    // folders are destroyed.
    testing::TemporaryFolder folderA;
    testing::TemporaryFolder folderB;
    Device a{"A", openAs(folderA / "a.sqlite3", std::string(32, 'a'))};
    Device b{"B", openAs(folderB / "b.sqlite3", std::string(32, 'b'))};
    restoreArchive(a, false);
    restoreArchive(b, true);
    Dice dice(seed);
    Traffic traffic;

    for (int step = 0; step < 400; ++step) {
      Device& device = dice.chance(50) ? a : b;
      // About one step in eight is a partial exchange, or some 48 of the 400, so edits pile up on
      // both sides in between.
      if (dice.chance(12)) {
        send(device, &device == &a ? b : a, dice, false, traffic);
      } else {
        edit(device, dice);
      }
    }
    int rounds = 0;
    // Each round goes both ways, because receiving can leave a device with something new to send
    // back. The limit turns an endless to and fro into a failure.
    while (!(quiet(a) && quiet(b)) && rounds++ < 20) {
      send(a, b, dice, true, traffic);
      send(b, a, dice, true, traffic);
    }
    ASSERT_TRUE(quiet(a) && quiet(b)) << "still exchanging after " << rounds << " rounds";

    // The run went through the paths it is meant to: turns waiting for parents and history.
    EXPECT_GT(traffic.parkedBatches, 0);
    EXPECT_GT(traffic.historicalTurns, 0);
    // Once everything has crossed, each waiting turn must have found its parent.
    for (Device* device : {&a, &b}) {
      EXPECT_TRUE(device->library->query("SELECT 1 FROM incoming_turn").empty()) << device->name;
    }
    // Device A started with the interrupted copy, so this shows that the complete one from B
    // replaced it.
    EXPECT_EQ(ChatStore(*a.library).message("h2")->state, RunState::complete);
    // A numbered this turn 1 and B numbered it 2, and the lower number has to stand. Reading A
    // alone is enough, as the snapshots below compare both.
    EXPECT_EQ(a.library->query("SELECT ordinal FROM turn_version WHERE id='h1'"), (SQLRows{{"1"}}));
    expectSame(snapshot(a), snapshot(b));
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
