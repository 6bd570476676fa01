// Any text as a recall search over one small library, built once in a temporary folder. The
// first byte picks the options (literal prefixes, cited passages, a chat, a role, a model, the
// writer or a reader with its own temporary index); the rest is the search text. The query never
// fails, and what it returns comes from the stored texts, some of which hold the snippet mark
// characters themselves: an excerpt is a stretch of its field (an ellipsis at either end aside),
// a matched term occurs in the field, and a cited quote stands at its offset. (No stored text
// holds a NUL: the database's snippets copy text only up to one.)

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorl;

// The searched text of every message: its own body for a prompt, the body for a reply (no reply
// here opens with reasoning).
struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<Library> writer;
  std::unique_ptr<Library> reader;
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> chatOf;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorl-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    writer = Library::open(folder / "Library.sqlite");

    std::string lead;
    std::string tail;
    for (int i = 0; i < 40; ++i) {
      lead += "lead" + std::to_string(i) + " ";
      tail += " tail" + std::to_string(i);
    }
    const std::string longReply =
        "A long answer without anything left out at either end, which still runs past the "
        "hundred and eighty characters after which a snippet counts as part of its field: "
        "lighthouse keepers, harbour pilots and ferry crews.";
    chat("travel", "Travel plans to Lisbon");
    const std::string ask = add("travel", Role::user, "cheap flights to Lisbon in May");
    add("travel", Role::assistant,
        "Try the \x02"
        "early\x03 morning \x04 flights; Lisbon is lovely.",
        ask);
    add("travel", Role::assistant, longReply, ask);
    chat("zebra", "Zebra \x02notes\x03");
    const std::string notes =
        add("zebra", Role::user, lead + "\x02odd\x03 \x04 the marker sits here" + tail);
    add("zebra", Role::assistant, "\x04short marker reply\x03", notes);
    add("zebra", Role::user, "Zebra crossing \x01 at dawn\x1F");
    chat("world", "Café ünicode");
    const std::string world =
        add("world", Role::user, "東京 café ünicode 👍🏽 \"quoted\" OR NEAR(a b)");
    add("world", Role::assistant, "Über-long \u2028 line\tbreaks\r\nand ﬁ ligatures", world);
    chat("secret", "Diary");
    add("secret", Role::user, "private lighthouse plans");
    TagEditor(*writer).hideChats({"secret"});

    reader = Library::openReadOnly(folder / "Library.sqlite");
  }

  ~Fixture() {
    reader.reset();
    writer.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void chat(const std::string& id, const std::string& title) {
    ChatStore(*writer).save(Chat{.id = id, .title = title}, false, TitleSource::manual);
  }

  std::string add(const std::string& chatID, Role role, const std::string& text,
                  std::optional<std::string> parent = std::nullopt) {
    Message m{.parent = std::move(parent), .role = role, .text = text};
    if (role == Role::assistant) m.model = "vendor/model-a";
    ChatStore(*writer).insert(m, chatID);
    fields[m.id] = text;
    chatOf[m.id] = chatID;
    return m.id;
  }
};

// The excerpt is the collapsed stretch of the field, with "…" for text left out at its ends.
bool excerptComesFrom(std::string_view excerpt, std::string_view field) {
  const std::string source = collapsedWhiteSpace(field);
  constexpr std::string_view ellipsis = "…";
  for (const bool front : {false, true}) {
    for (const bool back : {false, true}) {
      std::string_view inner = excerpt;
      if (front) {
        if (!inner.starts_with(ellipsis)) continue;
        inner.remove_prefix(ellipsis.size());
      }
      if (back) {
        if (!inner.ends_with(ellipsis)) continue;
        inner.remove_suffix(ellipsis.size());
      }
      if (source.find(inner) != std::string::npos) return true;
    }
  }
  return false;
}

void check(const Fixture& fixture, const SearchHit& hit, bool literal) {
  if (!literal && !hit.matchedText.empty()) std::abort();
  if (!hit.message) {
    if (!hit.excerpt.empty() || hit.passage || !hit.matchedText.empty()) std::abort();
    return;
  }
  const auto found = fixture.fields.find(*hit.message);
  if (found == fixture.fields.end() || fixture.chatOf.at(*hit.message) != hit.chat) std::abort();
  const std::string& field = found->second;
  if (!excerptComesFrom(hit.excerpt, field)) std::abort();
  for (const std::string& term : hit.matchedText) {
    if (term.empty() || field.find(term) == std::string::npos) std::abort();
  }
  if (hit.passage) {
    const auto offset = static_cast<std::size_t>(hit.passage->offset);
    if (offset > field.size() ||
        field.compare(offset, hit.passage->quote.size(), hit.passage->quote) != 0) {
      std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const bool literal = (options & 1) != 0;
  const bool cite = (options & 2) != 0;
  const bool inOpenChat = (options & 4) != 0;
  std::optional<std::string> chat;
  if ((options & 8) != 0) chat = (options & 4) != 0 ? "secret" : "zebra";
  std::optional<std::string> role;
  if ((options & 0x30) == 0x10) role = "user";
  if ((options & 0x30) == 0x20) role = "assistant";
  const std::optional<std::string> model =
      (options & 0x30) == 0x30 ? std::optional<std::string>("MODEL-A") : std::nullopt;
  Library& library = (options & 0x40) != 0 ? *fixture.reader : *fixture.writer;

  std::vector<RecalledChat> chats;
  try {
    chats = RecallSearch(library).recall(text, {.chat = chat,
                                                .model = model,
                                                .role = role,
                                                .literalPrefixes = literal,
                                                .tagFilters = true,
                                                .inOpenChat = inOpenChat,
                                                .citePassages = cite});
  } catch (const AppError&) {
    std::abort();
  }
  const bool secretOpen = inOpenChat && chat == "secret";
  for (const RecalledChat& found : chats) {
    // The hidden chat is searched only while it is the open chat, or a tag filter asks for it.
    if (found.id == "secret" && !secretOpen && SearchQuery(text, true).tags.empty()) std::abort();
    if (chat && found.id != *chat) std::abort();
    for (const SearchHit& hit : found.hits) {
      if (hit.chat != found.id) std::abort();
      check(fixture, hit, literal);
    }
  }
  return 0;
}
