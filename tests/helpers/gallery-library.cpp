// Writes the gallery's fixture library through the library's own API: a few titled chats whose
// replies use the Markdown a transcript shows (headings, lists, code, a table, a formula), the
// last of them the chat that opens first.
// Usage: gallery-library PATH (an existing file at PATH is replaced).

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Keeps the chats as plain data and turns them into stored messages in main. There, the old
// library's files are removed, a new library is opened, and a single transaction saves the chats
// and records which one came last. Within a chat the exchanges form one unbranched line, because a
// prompt takes the reply before it as its parent. Adding to the fixture therefore needs only a new
// entry in the data.
struct Exchange {
  std::string prompt;
  std::string reply;
  std::string model;
};

// The order of the exchanges is the order of the conversation.
struct FixtureChat {
  std::string title;
  std::vector<Exchange> exchanges;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<FixtureChat>& fixtureChats() {
  static const std::vector<FixtureChat> chats = {
      {"Sourdough starter schedule",
       {{"How often should I feed a sourdough starter kept in the fridge?",
         "Once a week is enough for a starter kept cold.\n\n"
         "1. Take it out the evening before.\n"
         "2. Discard all but **50 g**.\n"
         "3. Feed it 50 g flour and 50 g water, then leave it out for *two hours*.\n\n"
         "> A sluggish starter usually needs two feeds at room temperature.",
         "vendor/model-a"}}},
      {"Binary search in Rust",
       {{"Write a binary search over a sorted slice.",
         "## A generic version\n\n"
         "```rust\n"
         "fn search<T: Ord>(items: &[T], wanted: &T) -> Option<usize> {\n"
         "    let (mut low, mut high) = (0, items.len());\n"
         "    while low < high {\n"
         "        let middle = low + (high - low) / 2;\n"
         "        match items[middle].cmp(wanted) {\n"
         "            std::cmp::Ordering::Less => low = middle + 1,\n"
         "            std::cmp::Ordering::Greater => high = middle,\n"
         "            std::cmp::Ordering::Equal => return Some(middle),\n"
         "        }\n"
         "    }\n"
         "    None\n"
         "}\n"
         "```\n\n"
         "It runs in `O(log n)` comparisons.",
         "vendor/model-b"}}},
      {"Comparing three telescopes",
       {{"Compare three beginner telescopes.",
         "| Telescope | Aperture | Weight |\n"
         "|---|---:|---:|\n"
         "| Refractor | 80 mm | 4 kg |\n"
         "| Dobsonian | 200 mm | 20 kg |\n"
         "| Maksutov | 127 mm | 6 kg |\n\n"
         "The light gathered grows with the square of the aperture: $L \\propto D^2$.",
         "vendor/model-a"},
        {"Which one for a balcony?",
         "The **Maksutov**: it is short, light and needs little cooling time.", "vendor/model-a"}}},
  };
  return chats;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gallery-library PATH\n");
    return 2;
  }
  try {
    using namespace quorl;
    const std::filesystem::path path = argv[1];
    // SQLite keeps its write-ahead log and shared memory in files beside the database, and
    // leftovers would not belong to the new one. The suffix is added to the full name: g.sqlite3
    // gives g.sqlite3-wal and g.sqlite3.lock. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
      std::filesystem::remove(path.string() + suffix);
    }
    auto library = Library::open(path);
    ChatStore store(*library);
    std::string last;
    library->transaction([&] {
      for (const FixtureChat& fixture : fixtureChats()) {
        // A fresh ID on each run, which is why the chat that comes last has to be remembered in a
        // variable.
        const std::string chat = newID();
        store.save(Chat{.id = chat, .title = fixture.title}, true, TitleSource::manual);
        // Empty for a chat's first prompt, which makes it the root. In the telescope chat, the
        // second prompt then gets the first reply's ID.
        std::optional<std::string> parent;
        for (const Exchange& exchange : fixture.exchanges) {
          Message prompt{.parent = parent, .role = Role::user, .text = exchange.prompt};
          prompt.info.created = Date::now();
          store.insert(prompt, chat);
          // Built after its prompt because it needs the prompt's ID as its parent.
          Message reply{.parent = prompt.id,
                        .role = Role::assistant,
                        .text = exchange.reply,
                        .model = exchange.model};
          reply.info.created = Date::now();
          store.insert(reply, chat);
          parent = reply.id;
        }
        // Overwritten for each chat, so after the loop it holds the ID of the final entry, the
        // telescope chat. Reordering the fixture changes which chat that is.
        last = chat;
      }
      library->set("last", last);
    });
    return 0;
  } catch (const std::exception& e) {
    // Failures to remove the old files or to open the new library end up here as well as failed
    // writes.
    std::fprintf(stderr, "gallery-library: %s\n", e.what());
    return 1;
  }
}
