/*
 * Fills small libraries with chats, runs searches and listings over them and compares the entries
 * with expected lines, counts and pages. The first fixtures use a few known chats, and one of them
 * adds a crowd of better matches that would push a filtered chat out of a capped ranking. The
 * later ones generate a few hundred varied chats and check the kept listing rows against slower
 * queries that work out the same columns from the messages. Query plans are read as well, to show
 * that the statements do not go through whole tables.
 */
#include "mcp-server/SearchChats.hpp"

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatListings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "mcp-server/Server.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/mcp-server/MCPLibraryFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// 2024-03-01T00:00:00Z.
constexpr std::int64_t march1 = 1709251200;

// A small library: two travel chats that share words, a cooking chat at midnight of March 1st, a
// late February chat, and a hidden chat that matches everything travel-related.
class SearchChatsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // Lays out the dates the cases rely on: lisbon on March 10th, paris on the 9th, cooking at the
  // midnight that starts March 1st and late one second before it. That pair shows on which side of
  // a date filter the boundary falls.
  void SetUp() override {
    // The prompt's id is kept because a later test asks for the link of this very turn.
    lisbonPrompt = chat("lisbon", "Trip to Lisbon", march1 + 9 * 86400, "cheap flights to Lisbon",
                        {{"openai/gpt-x", "Take the morning flights to Lisbon"}});
    // Four models, one more than a head line names, and a title with brackets and a backslash that
    // has to be escaped.
    chat("paris", "Paris [notes] \\ draft", march1 + 8 * 86400, "flights to Paris in spring",
         {{"a/one", "Spring flights"}, {"b/two", "x"}, {"c/three", "y"}, {"d/four", "z"}},
         /*picture=*/true);
    chat("cooking", "Cooking", march1, "a recipe for pasta", {});
    chat("late", "Leap day", march1 - 1, "what happens on leap day", {});
    chat("secret", "Hidden Lisbon flights", march1 + 20 * 86400, "Lisbon flights secret", {});

    TagEditor tags(*library);
    const ChatTag work = ChatTag::make("Work", false, "");
    tags.saveTag(work);
    tags.setTag(work, {"lisbon", "paris"}, true);
    // The second argument makes this a hiding tag: the secret chat carries it and must not appear
    // in results or counts.
    const ChatTag hidden = ChatTag::make("private", true, "");
    tags.saveTag(hidden);
    tags.setTag(hidden, {"secret"}, true);
    // Edits touch the chats; put the days back.
    for (const auto& [id, modified] : std::vector<std::pair<std::string, std::int64_t>>{
             {"lisbon", march1 + 9 * 86400}, {"paris", march1 + 8 * 86400}}) {
      library->query("UPDATE chat SET modified=? WHERE id=?", {std::to_string(modified), id});
    }
  }

  // Writes a chat with one prompt and its replies, which are siblings under that prompt, and
  // returns the prompt's id. The time is set once more at the end because storing the messages may
  // move it.
  std::string chat(const std::string& id, const std::string& title, std::int64_t modified,
                   const std::string& prompt,
                   const std::vector<std::pair<std::string, std::string>>& replies,
                   bool picture = false) {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',?)",
                   {id, title, std::to_string(modified)});
    Message question{.role = Role::user, .text = prompt};
    // The picture exists as an id in the prompt's details; no attachment is stored for it here.
    if (picture) question.info.images = std::vector<std::string>{std::string(64, 'a')};
    ChatStore(*library).insert(question, id);
    for (const auto& [model, text] : replies) {
      ChatStore(*library).insert(
          Message{.parent = question.id, .role = Role::assistant, .text = text, .model = model},
          id);
    }
    library->query("UPDATE chat SET modified=? WHERE id=?", {std::to_string(modified), id});
    return question.id;
  }

  std::string link(const std::string& chat) {
    return ChatLinks(*library).publicLink(chat).string();
  }

  // origin is the id of the chat the call comes from. The arguments go straight to SearchChats,
  // without the schema check a real call passes first.
  std::vector<SearchEntry> search(const JSONObject& arguments,
                                  std::optional<std::string> origin = std::nullopt) {
    return SearchChats(*library).entries(arguments, origin);
  }
  // The first line of each entry, with a "|" before each one that starts a page.
  std::vector<std::string> heads(const JSONObject& arguments,
                                 std::optional<std::string> origin = std::nullopt) {
    std::vector<std::string> lines;
    for (const SearchEntry& entry : search(arguments, origin)) {
      // An entry without a line break, such as a sentence of advice, is taken whole.
      lines.push_back((entry.startsPage ? "|" : "") + entry.text.substr(0, entry.text.find('\n')));
    }
    return lines;
  }
  // The link is compared with its parentheses, so one that merely begins like another does not
  // match. A head without a known link is returned as it is, which lets the tables expect a
  // sentence in place of chats.
  std::string chatOf(const std::string& head) {
    for (const char* id : {"lisbon", "paris", "cooking", "late", "secret"}) {
      if (head.find("(" + link(id) + ")") != std::string::npos) return id;
    }
    return head;
  }
  // Keeps the page mark while replacing the rest of the head with the chat's id, so {"lisbon",
  // "|paris"} means that paris starts a new page.
  std::vector<std::string> chats(const JSONObject& arguments,
                                 std::optional<std::string> origin = std::nullopt) {
    std::vector<std::string> ids;
    for (const std::string& head : heads(arguments, origin)) {
      ids.push_back((head.starts_with("|") ? "|" : "") + chatOf(head));
    }
    return ids;
  }

  std::string lisbonPrompt;
};

TEST_F(SearchChatsTest, FiltersChooseTheChats) {
  struct Case {
    const char* name;
    JSONObject arguments;
    std::optional<std::string> origin;
    std::vector<std::string> chats;
  };
  // Both date filters count from midnight UTC: after includes it and before does not, so the range
  // from March 1st to 10th holds cooking and paris but not lisbon. The calling chat is left out of
  // a listing, yet chat "current" asks for exactly that chat.
  const Case cases[] = {
      {"browsing is newest first", {}, {}, {"lisbon", "paris", "cooking", "late"}},
      {"blank query browses", {{"query", "  \n"}}, {}, {"lisbon", "paris", "cooking", "late"}},
      {"browsing pages by limit", {{"limit", 3}}, {}, {"lisbon", "paris", "cooking", "|late"}},
      {"before excludes its midnight", {{"before", "2024-03-01"}}, {}, {"late"}},
      {"after includes its midnight",
       {{"after", "2024-03-01"}},
       {},
       {"lisbon", "paris", "cooking"}},
      {"a day range",
       {{"after", "2024-03-01"}, {"before", "2024-03-10"}},
       {},
       {"paris", "cooking"}},
      {"tags fold", {{"tag", "WORK"}}, {}, {"lisbon", "paris"}},
      {"pictures", {{"has_image", true}}, {}, {"paris"}},
      {"no pictures", {{"has_image", false}}, {}, {"lisbon", "cooking", "late"}},
      {"the calling chat is left out", {}, "lisbon", {"paris", "cooking", "late"}},
      {"current names the calling chat", {{"chat", "current"}}, "lisbon", {"lisbon"}},
      {"a chat by id", {{"chat", "paris"}}, "lisbon", {"paris"}},
      {"a model alone searches", {{"model", "gpt"}}, {}, {"lisbon"}},
      {"hidden chats never match",
       {{"query", "secret"}},
       {},
       {"No matching chats. Try a distinctive word from either speaker, change the wording, or "
        "browse by date."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chats(c.arguments, c.origin), c.chats);
  }
}

TEST_F(SearchChatsTest, WrongArgumentsGetTheirSentence) {
  struct Case {
    JSONObject arguments;
    const char* error;
  };
  // February 30th does not exist and the other two dates break the fixed form. With after included
  // and before excluded, the same day for both would be an empty range, so it is refused.
  const Case cases[] = {
      {{{"after", "2024-02-30"}}, "after needs YYYY-MM-DD (UTC)"},
      {{{"before", "2024-3-01"}}, "before needs YYYY-MM-DD (UTC)"},
      {{{"after", "2024-03-0x"}}, "after needs YYYY-MM-DD (UTC)"},
      {{{"after", "2024-03-01"}, {"before", "2024-03-01"}}, "before must be later than after"},
      {{{"chat", "quorl://nowhere"}}, "Invalid Quorl chat link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(messageOf([&] { search(c.arguments); }), c.error);
  }
  // 2024 is a leap year, so February 29th begins one day, 86,400 seconds, before March 1st.
  EXPECT_EQ(SearchChats::dayStart("2024-02-29", "after"), march1 - 86400);
}

TEST_F(SearchChatsTest, BlocksShowTheChatAndLinkItsTurns) {
  const auto browsed = search({});
  ASSERT_EQ(browsed.size(), 4u);
  // Browsing shows the models in the head and quotes the opening prompt. The two messages are the
  // prompt and its reply.
  EXPECT_EQ(browsed[0].text, "[Trip to Lisbon](" + link("lisbon") +
                                 ") · 2024-03-10 · 2 msgs · tags: [\"Work\"] · openai/gpt-x\n"
                                 "> cheap flights to Lisbon");
  EXPECT_EQ(browsed[0].continued, link("lisbon"));
  // Brackets and backslashes in the title are escaped, since a bare "]" would end the link's text.
  // One prompt and four replies make five messages, and the fourth model shrinks to an ellipsis.
  EXPECT_EQ(browsed[1].text.substr(0, browsed[1].text.find('\n')),
            "[Paris \\[notes\\] \\\\ draft](" + link("paris") +
                ") · 2024-03-09 · 5 msgs · image · tags: [\"Work\"] · a/one, b/two, c/three, …");
  EXPECT_EQ(browsed[2].text, "[Cooking](" + link("cooking") +
                                 ") · 2024-03-01 · 1 msgs\n"
                                 "> a recipe for pasta");

  // Searching: the matching turns with their links, by handle and turn number.
  const auto found = search({{"query", "Lisbon"}});
  ASSERT_EQ(found.size(), 1u);
  const ChatLink turn = ChatLinks(*library).publicLink("lisbon", lisbonPrompt);
  // The lines expected below end in a handle and a turn number, a form that only the short link
  // has.
  ASSERT_TRUE(turn.isShort);
  const std::string& block = found[0].text;
  // A search leaves the models out of the head, and instead of the opening it lists the turns that
  // matched.
  EXPECT_EQ(block.substr(0, block.find('\n')),
            "[Trip to Lisbon](" + link("lisbon") + ") · 2024-03-10 · 2 msgs · tags: [\"Work\"]");
  EXPECT_NE(block.find("\n- <" + link("lisbon") + "/1"), std::string::npos) << block;
  EXPECT_EQ(block.find("\n> "), std::string::npos) << block;
}

TEST_F(SearchChatsTest, RankingPutsPartialMatchesOnAPageOfTheirOwn) {
  // "Lisbon flights": the Lisbon chat matches both words, Paris only one.
  EXPECT_EQ(chats({{"query", "Lisbon flights"}}), (std::vector<std::string>{"lisbon", "|paris"}));
  const auto entries = search({{"query", "Lisbon flights"}});
  // The note stands once on its own line in the first partial match, so the hits below it are not
  // marked "(partial)" again.
  EXPECT_NE(entries[1].text.find("\nPartial word match\n"), std::string::npos) << entries[1].text;
  EXPECT_EQ(entries[1].text.find("(partial)"), std::string::npos);
  // Newest first on request, and no break.
  EXPECT_EQ(chats({{"query", "Lisbon flights"}, {"sort", "recent"}}),
            (std::vector<std::string>{"lisbon", "paris"}));
}

TEST_F(SearchChatsTest, AdviceNamesTheFilterThatHidWholeMatches) {
  // "pasta" occurs in the cooking chat alone, which has no tag, so the tag is the filter that hid
  // it.
  EXPECT_EQ(heads({{"query", "pasta"}, {"tag", "work"}}),
            (std::vector<std::string>{"No matching chats. Drop tag to see 1 matching chat."}));
  // Lisbon and Paris mention flights. The hidden chat does too, but the advice says 2 and not 3:
  // counts must not give hidden chats away.
  EXPECT_EQ(heads({{"query", "flights"}, {"before", "2024-03-01"}}),
            (std::vector<std::string>{"No matching chats. Drop before to see 2 matching chats."}));
  // Only partial matches listed: the advice comes first, then the chats.
  // Here the Lisbon chat matches both words but has no picture; Paris matches one.
  const auto entries = search({{"query", "Lisbon flights"}, {"tag", "work"}, {"has_image", true}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "Drop has_image to see 1 matching chat.");
  // The listed chat follows on the same page as the advice, with no page break for partial matches
  // when no whole match comes before them.
  EXPECT_FALSE(entries[1].startsPage);
  EXPECT_EQ(chatOf(entries[1].text), "paris");
}

TEST_F(SearchChatsTest, HitsPerChatAreCappedUnlessOneChatIsSearched) {
  chat("many", "Many", march1 + 30 * 86400, "kiwi one",
       {{"m/a", "kiwi two"}, {"m/b", "kiwi three"}});
  for (int i = 0; i < 3; ++i) chat("many" + std::to_string(i), "Other", march1, "x", {});
  // Prompt and its replies form one exchange: only one line for it without a chat filter.
  std::string block = search({{"query", "kiwi"}}).at(0).text;
  // The prompt and both replies match. One line stands for the exchange and the other two turns
  // are counted.
  EXPECT_NE(block.find("\n+2 more matching turns"), std::string::npos) << block;
  block = search({{"query", "kiwi"}, {"chat", "many"}}).at(0).text;
  EXPECT_EQ(block.find("more matching turns"), std::string::npos) << block;
  // The head, three hit lines, and the prompt line above each of the two replies.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5) << block;
}

// A library where a hundred turns match "kiwi" better than the one chat that passes the filters:
// a busy chat of sixty and forty chats of one each, all newer than March, untagged and without
// pictures. The weak chat, from February, carries the Work tag and a picture.
class SearchChatsPastTheCapTest : public SearchChatsTest {
 protected:
  // Runs the smaller fixture first and adds to it. The strong text repeats the word and holds
  // nothing else, so its hundred turns rank above the weak chat's single mention in a long prompt.
  void SetUp() override {
    SearchChatsTest::SetUp();
    const std::string strong = "kiwi kiwi kiwi";
    library->transaction([&] {
      chat("busy", "Busy", march1 + 40 * 86400, strong, {});
      // Starts at 1 because chat() has already written the first of the sixty prompts.
      for (int i = 1; i < 60; ++i) {
        Message prompt{.role = Role::user, .text = strong};
        ChatStore(*library).insert(prompt, "busy");
      }
      // The prompts added after chat() may have moved the time, so the day is put back.
      library->query("UPDATE chat SET modified=? WHERE id='busy'",
                     {std::to_string(march1 + 40 * 86400)});
      for (int i = 0; i < 40; ++i) {
        crowd.push_back("crowd" + std::to_string(i));
        chat(crowd.back(), "Crowd", march1 + 30 * 86400, strong, {});
      }
    });
    chat("weak", "Weak", march1 - 10 * 86400,
         "a long prompt about many things, among them one kiwi, and fruit, markets, prices, "
         "seasons, weather, shipping, ripeness and storage",
         {}, /*picture=*/true);
    // The tag is looked up by its folded name, the form in which "Work" and "WORK" are the same.
    const std::string work = *library->query("SELECT id FROM tag WHERE folded='work'").at(0).at(0);
    TagStore(*library).storeMembership(true, "weak", work);
  }
  // The listed chats, in id order.
  std::vector<std::string> listed(const JSONObject& arguments,
                                  std::optional<std::string> origin = std::nullopt) {
    // The links are worked out once and looked up by their text with parentheses, instead of
    // trying some forty ids against every head.
    std::map<std::string, std::string> ids;
    for (const std::string& id : crowd) ids.emplace("(" + link(id) + ")", id);
    for (const char* id : {"busy", "weak"}) ids.emplace("(" + link(id) + ")", id);
    std::vector<std::string> found;
    for (const std::string& head : heads(arguments, origin)) {
      // at is the place of "]", so the piece from at + 1 up to and including ")" is the link in
      // its parentheses. Without a link, at + 1 wraps around to 0, substr stays within the head,
      // and the head itself is listed.
      const auto at = head.find("](");
      const auto id = ids.find(head.substr(at + 1, head.find(')', at) - at));
      found.push_back(at == std::string::npos || id == ids.end() ? head : id->second);
    }
    // Ranking and page breaks are left to other tests. The order here is that of the ids as text,
    // crowd10 before crowd2, so expected lists need the same sorting.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> crowd;
};

TEST_F(SearchChatsPastTheCapTest, FiltersFindChatsRankedBelowTheBestHundred) {
  std::vector<std::string> othersAndWeak = crowd;
  othersAndWeak.push_back("weak");
  std::sort(othersAndWeak.begin(), othersAndWeak.end());
  struct Case {
    const char* name;
    JSONObject arguments;
    std::optional<std::string> origin;
    std::vector<std::string> chats;
  };
  // If the filters were applied to the best hundred hits, the weak chat would be missing from each
  // of these lists. The last case leaves out the busy chat, whose sixty turns would otherwise use
  // up most of the places.
  const Case cases[] = {
      {"tag", {{"query", "kiwi"}, {"tag", "work"}}, {}, {"weak"}},
      {"before", {{"query", "kiwi"}, {"before", "2024-03-01"}}, {}, {"weak"}},
      {"after and before",
       {{"query", "kiwi"}, {"after", "2024-02-01"}, {"before", "2024-03-01"}},
       {},
       {"weak"}},
      {"pictures", {{"query", "kiwi"}, {"has_image", true}}, {}, {"weak"}},
      {"the calling chat's own hits", {{"query", "kiwi"}}, "busy", othersAndWeak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(c.arguments, c.origin), c.chats);
  }
}

TEST_F(SearchChatsPastTheCapTest, DroppingAFilterCountsEveryChatItWouldShow) {
  struct Case {
    JSONObject arguments;
    const char* page;
  };
  // The numbers come from the fixture: the busy chat, forty in the crowd and the weak one make 42.
  // Without pictures there are 41, and before March there is 1. With two filters, each is dropped
  // by itself while the other still applies. The prompts hold the word and no reply does, so the
  // role filter hides all 42.
  const Case cases[] = {
      {{{"query", "kiwi"}, {"tag", "nothing"}},
       "No matching chats. Drop tag to see 42 matching chats."},
      {{{"query", "kiwi"}, {"tag", "nothing"}, {"before", "2024-03-01"}},
       "No matching chats. Drop tag to see 1 matching chat."},
      {{{"query", "kiwi"}, {"tag", "work"}, {"has_image", false}},
       "No matching chats. Drop tag to see 41 matching chats. Drop has_image to see 1 matching "
       "chat."},
      {{{"query", "kiwi"}, {"model", "nothing"}},
       "No matching chats. Drop model to see 42 matching chats."},
      {{{"query", "kiwi"}, {"role", "assistant"}},
       "No matching chats. Drop role to see 42 matching chats."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::vector<SearchEntry> entries = search(c.arguments);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.page);
  }
}

// Through the server: the listings page by cursor like every reading.
TEST(SearchChatsServer, ListingsArePagedAndContinueByCursor) {
  testing::TemporaryFolder folder;
  testing::MCPLibraryFixture fixture{folder.path()};
  Server server{fixture.path()};
  // The request carries its protocol version and client capabilities in _meta, so the server
  // answers it without an initialize before it.
  auto call = [&](std::string_view name, std::string_view arguments) {
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                             std::string(name) + R"(","arguments":)" + std::string(arguments) +
                             R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                             R"("io.modelcontextprotocol/clientCapabilities":{}}}})";
    const JSONValue response = parseJSON(server.respond(line).value_or("{}"));
    const JSONObject& result = *response.object()->find("result")->object();
    const std::string& text =
        *(*result.find("content")->array())[0].object()->find("text")->string();
    return (*result.find("isError")->boolean() ? "error: " : "") + text;
  };
  const std::string first = call("search_chats", R"({"limit":1})");
  EXPECT_TRUE(first.starts_with("[Waiting]")) << first;
  const std::size_t at = first.find("Next cursor: `");
  ASSERT_NE(at, std::string::npos) << first;
  // "Next cursor: `" is 14 characters long; the cursor runs from there to the closing backtick.
  const std::string cursor = first.substr(at + 14, first.find('`', at + 14) - at - 14);
  // The arguments are repeated beside the cursor because a cursor continues the call it came from
  // and no other.
  const std::string second = call("search_chats", R"({"limit":1,"cursor":")" + cursor + R"("})");
  EXPECT_TRUE(second.starts_with("[Trip & plans]")) << second;
  EXPECT_NE(second.find("> Where should we go in spring?"), std::string::npos) << second;

  const std::string found = call("search_chats", R"({"query":"lisbon"})");
  // The reply has a line break after "spring."; a hit is shown on one line, so a space takes its
  // place.
  EXPECT_NE(found.find("/2> vendor/model · Lisbon is lovely in spring. The light"),
            std::string::npos)
      << found;
  EXPECT_EQ(call("list_tags", "{}"), "No tags on visible chats.");
  EXPECT_EQ(call("read_attachment", R"({"id":"nothing"})"),
            "error: No attachment with that ID in a saved chat");
}

// A library of a few hundred chats of every shape the listing reads: models replying in changing
// order, empty models, pictures of the prompt's own, agents' prompts, pruned branches, tags, chats
// without messages, and a hidden and a trashed chat.
class BrowseListingTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  void SetUp() override {
    const std::vector<std::string> models = {"a/one", "b/two", "", "c/three", "d/four", "e/five"};
    // A small generator with a fixed seed builds the same library in every run. The low bits of
    // such a generator repeat after short cycles, hence the shift before the remainder. Each call
    // moves the sequence on, so adding or removing one changes the shape of the chats written
    // after it.
    std::uint32_t seed = 7;
    auto next = [&](std::uint32_t bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % bound;
    };
    ChatStore store(*library);
    TagEditor tags(*library);
    const ChatTag work = ChatTag::make("Work", false, "");
    const ChatTag hidden = ChatTag::make("private", true, "");
    tags.saveTag(work);
    tags.saveTag(hidden);
    // One transaction for the whole library, so the listing rows are worked out before its commit
    // and are not left stale.
    library->transaction([&] {
      for (int c = 0; c < 300; ++c) {
        const std::string id = "chat" + std::to_string(c);
        // The title has brackets to escape and a line break to fold into one line.
        library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',0)",
                       {id, "Chat [" + std::to_string(c) + "]\nabout things"});
        std::optional<std::string> parent;
        const std::uint32_t exchanges = next(5); // some chats have no messages at all
        for (std::uint32_t e = 0; e < exchanges; ++e) {
          // The filler is 0, 90 or 180 characters long. The longest goes past the 160 characters
          // that the listing reads of an opening, so both cut and whole ones occur.
          Message prompt{.parent = parent,
                         .role = Role::user,
                         .text = std::string(next(3) * 90, 'w') + " prompt " + std::to_string(e)};
          if (next(6) == 0) prompt.info.images = std::vector<std::string>{std::string(64, 'a')};
          if (next(4) == 0) {
            // Braced initialisers are evaluated from left to right, so the two draws come in a
            // fixed order with every compiler.
            prompt.info.agent =
                AgentSource{"agent" + std::to_string(next(3)),
                            next(2) ? std::optional<std::string>("/w") : std::nullopt};
          }
          store.insert(prompt, id);
          std::string kept;
          // The bound is drawn again before each round, so the number of replies varies from one
          // to three. The first round runs whatever is drawn, which means that kept is set
          // afterwards.
          for (std::uint32_t r = 0; r < 1 + next(3); ++r) {
            Message reply{.parent = prompt.id,
                          .role = Role::assistant,
                          .text = "reply",
                          .model = models[next(static_cast<std::uint32_t>(models.size()))]};
            store.insert(reply, id);
            kept = reply.id;
          }
          if (next(5) == 0) {
            // The branch from this prompt on is pruned: its messages no longer count.
            FieldStore(*library).storeField(SharedField{.subject = prompt.id,
                                                        .value = SharedValue::Branch{id, true},
                                                        .revision = 1,
                                                        .author = library->replicaID()},
                                            false);
          }
          // The next exchange hangs on the last reply. If this prompt was pruned, the exchanges
          // after it lie in the pruned branch as well.
          parent = kept;
        }
        // Some chats share a modified time: insertion order breaks the tie.
        library->query("UPDATE chat SET modified=? WHERE id=?",
                       {std::to_string(1700000000 + next(200) * 3600), id});
      }
    });
    tags.setTag(work, {"chat3", "chat10", "chat11"}, true);
    // chat20 is hidden and chat21 below goes to the trash; neither may show up in a listing.
    tags.setTag(hidden, {"chat20"}, true);
    ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()},
                             "chat21");
  }

  // The chats as listed chat by chat, each column read by its own subquery.
  std::vector<ChatListing> referenceListings(const std::string& origin) {
    // A chat has a picture when a message outside its pruned branches lists one in its details or
    // got one from a tool call.
    const std::string picture =
        "EXISTS(SELECT 1 FROM message m JOIN message_info i ON i.id=m.id WHERE m.chat=c.id AND "
        "m.id NOT IN pruned_turn AND (json_array_length(i.value,'$.images')>0 OR EXISTS(SELECT 1 "
        "FROM " +
        Library::toolImageRows("i.value") + ")))";
    const SQLRows rows = library->query(
        "SELECT c.id,c.title,date(c.modified,'unixepoch'),"
        "(SELECT handle FROM chat_ref WHERE chat=c.id),"
        "(SELECT count(*) FROM message WHERE chat=c.id AND id NOT IN pruned_turn)," +
            picture +
            ",(SELECT substr(m.body,1,160) FROM message m WHERE m.chat=c.id AND m.id NOT IN "
            "pruned_turn AND role='user' ORDER BY m.rowid LIMIT 1),"
            "(SELECT json_group_array(DISTINCT model) FROM message WHERE chat=c.id AND id NOT IN "
            "pruned_turn AND role='assistant' AND model!=''),"
            "(SELECT json_extract(i.value,'$.agent') FROM message m JOIN message_info i ON "
            "i.id=m.id WHERE m.chat=c.id AND m.id NOT IN pruned_turn AND m.role='user' AND "
            "json_type(i.value,'$.agent')='object' LIMIT 1),"
            "(SELECT json_group_array(name) FROM (SELECT t.name FROM chat_tag m JOIN tag t ON "
            "t.id=m.tag WHERE m.chat=c.id ORDER BY t.folded,t.id)) FROM (" +
            std::string(TagStore::readableChats) +
            ") c WHERE c.id!=? ORDER BY c.modified DESC,c.insertionOrder DESC",
        {origin});
    std::vector<ChatListing> listings;
    for (const SQLRow& row : rows) {
      // The columns are taken by position, so a change to the select list above has to be followed
      // here. The handle and the count are read without a check: a chat without a handle would
      // break this reference.
      ChatListing listing{.id = *row[0],
                          .link = ChatLink{*row[3], std::nullopt, true, std::nullopt},
                          .title = *row[1],
                          .day = *row[2],
                          .messageCount = *row[4],
                          .hasImage = row[5] == "1",
                          .opening = row[6],
                          .tags = row[9]};
      // The models come as a JSON array. The sender is null when no remaining prompt of the chat
      // came from an agent.
      readJSON(parseJSON(*row[7]), listing.models);
      if (row[8]) listing.sender = decodeJSON<AgentSource>(*row[8]).label();
      listings.push_back(std::move(listing));
    }
    return listings;
  }
  // Goes through the same layout code as the real listing, so a difference between the two points
  // to the data gathered and not to the wording.
  std::vector<std::string> referencePages(std::size_t limit, const std::string& origin) {
    return pagesOf(searchEntries(referenceListings(origin), {}, SearchLayout{.limit = limit}));
  }
};

TEST_F(BrowseListingTest, PagesMatchTheChatByChatListing) {
  // The reference query takes each chat's handle from chat_ref, so the handles must already be
  // there.
  ASSERT_TRUE(ChatLinks(*library).hasReferences());
  const std::vector<std::string> pages = pagesOf(SearchChats(*library).entries({}, "chat5"));
  // Without the calling, the hidden and the trashed chat, 297 are left; at 20 a page that is well
  // over ten pages.
  ASSERT_GT(pages.size(), 10U);
  EXPECT_EQ(pages, referencePages(20, "chat5"));
  // The fixture holds what the comparison is meant to cover.
  const std::string all = [&] {
    std::string joined;
    for (const std::string& page : pages) joined += page;
    return joined;
  }();
  // Two listings that both lack a feature would also be equal, so each feature has to occur at
  // least once.
  for (const char* part : {" · image", "Sent by: agent", "tags: [\"Work\"]", " · 0 msgs", ", …"}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
  // A small limit moves the page breaks, so they are compared at other places too.
  EXPECT_EQ(pagesOf(SearchChats(*library).entries({{"limit", 3}}, "chat5")),
            referencePages(3, "chat5"));
}

// A found chat's head line counts only its turns outside pruned branches and shows a picture
// only from them, as the chat-by-chat listing over the library-wide view of pruned turns does;
// the picture filter keeps exactly the chats that head line marks.
TEST_F(BrowseListingTest, FoundChatsShowOnlyTheirUnprunedTurns) {
  // Keyed by the chat's link, because the link in continued is what a found entry can be matched
  // by.
  std::map<std::string, ChatListing> reference;
  for (ChatListing& listing : referenceListings("chat5")) {
    listing.models.clear(); // a search's blocks name no models
    reference.emplace(listing.link.string(), std::move(listing));
  }
  auto headsOf = [&](const JSONObject& arguments) {
    std::map<std::string, std::string> heads;
    for (const SearchEntry& entry : SearchChats(*library).entries(arguments, "chat5")) {
      // Entries that belong to no chat, such as advice, have no continued link and are passed
      // over.
      if (entry.continued) heads[*entry.continued] = entry.text.substr(0, entry.text.find('\n'));
    }
    return heads;
  };
  // Every chat's first prompt matches: more chats than a search lists, so the best of them.
  const auto found = headsOf({{"query", "\"prompt 0\""}, {"limit", 1000}});
  ASSERT_GT(found.size(), 20U);
  std::size_t pruned = 0;
  std::set<std::string> pictured;
  for (const auto& [link, head] : found) {
    const ChatListing& expected = reference.at(link);
    const std::string block = chatBlock(expected, nullptr, false);
    EXPECT_EQ(head, block.substr(0, block.find('\n'))) << link;
    if (expected.hasImage) pictured.insert(link);
    // Counts the found chats that have pruned messages, to make sure that the comparison above
    // really met some.
    if (!library->query("SELECT 1 FROM message WHERE chat=? AND id IN pruned_turn", {expected.id})
             .empty())
      ++pruned;
  }
  // The fixture holds what the comparison is meant to cover.
  EXPECT_GT(pruned, 3U);
  ASSERT_FALSE(pictured.empty());
  // Filtered before the cap, the search lists every found chat with a picture, and only chats
  // with one outside their pruned branches: from the kept listing rows, and from the messages
  // where the rows are stale.
  std::size_t prunedPictures = 0;
  for (const char* rows : {"kept", "stale"}) {
    SCOPED_TRACE(rows);
    // Marking the rows stale sends the second round through the messages, and it has to come to
    // the same answer.
    if (rows == std::string("stale")) library->query("UPDATE chat_listing SET stale=1");
    // The filtered search may list more chats than the unfiltered one, whose cap can leave some
    // out. So each chat listed must have a picture, and none seen with a picture before may be
    // missing.
    std::set<std::string> left = pictured;
    for (const auto& [link, head] :
         headsOf({{"query", "\"prompt 0\""}, {"limit", 1000}, {"has_image", true}})) {
      EXPECT_TRUE(reference.at(link).hasImage) << link;
      left.erase(link);
    }
    EXPECT_TRUE(left.empty());
  }
  // Counts the chats whose pictures all lie in pruned branches. Without such chats the filter
  // could ignore pruning and still pass.
  for (const auto& [link, listing] : reference) {
    const bool anyPicture = !library
                                 ->query("SELECT 1 FROM message m JOIN message_info i ON "
                                         "i.id=m.id WHERE m.chat=? AND "
                                         "json_array_length(i.value,'$.images')>0",
                                         {listing.id})
                                 .empty();
    if (anyPicture && !listing.hasImage) ++prunedPictures;
  }
  EXPECT_GT(prunedPictures, 0U);
}

// The kept listing rows follow every write that changes what a chat's block shows: after each
// write, in a transaction of its own, every row is up to date and equals what the chat's messages
// give now; rows left stale by writes outside a transaction are worked out instead. Either way
// the pages are those of the chat-by-chat listing.
TEST_F(BrowseListingTest, KeptRowsFollowEveryWriteThatChangesABlock) {
  ChatStore store(*library);
  // Works out the row of each chat from its messages and compares it with the kept one. Both
  // queries must name their columns in the same order, and the lower bound on the count keeps an
  // almost empty table from passing.
  auto keptMatchFresh = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(library->query("SELECT chat FROM chat_listing WHERE stale=1").empty());
    JSONArray chats;
    for (const SQLRow& row : library->query("SELECT id FROM chat")) chats.emplace_back(*row.at(0));
    std::map<std::string, SQLRow> fresh;
    for (SQLRow& row :
         library->query(ChatListings::freshRows(), {encodeJSON(JSONValue(std::move(chats)))})) {
      fresh.emplace(*row.at(0), std::move(row));
    }
    std::size_t kept = 0;
    for (SQLRow& row : library->query(
             "SELECT chat,messages,image,opening,models,sender FROM chat_listing WHERE stale=0")) {
      EXPECT_EQ(row, fresh.at(*row.at(0)));
      ++kept;
    }
    EXPECT_GT(kept, 200U);
  };
  auto pagesMatch = [&] {
    EXPECT_EQ(pagesOf(SearchChats(*library).entries({}, "chat5")), referencePages(20, "chat5"));
  };
  // The rows as first written are checked before anything changes, so a later failure belongs to
  // the step it names.
  keptMatchFresh("as written");
  pagesMatch();

  // The chats' messages in stored order, pruned ones included.
  auto messagesOf = [&](int chat) { return store.messages("chat" + std::to_string(chat), true); };
  // Gives the first chat that suits a step. chat5 is skipped because the listings leave it out as
  // the calling chat. If none fits, the failure is recorded and chat 0 is used, so the test goes
  // on.
  auto chatWith = [&](auto&& fits) {
    for (int c = 0; c < 300; ++c) {
      if (c != 5 && fits(c)) return c;
    }
    ADD_FAILURE() << "no chat fits";
    return 0;
  };
  auto prompts = [&](int chat) {
    std::vector<Message> found;
    for (Message& m : messagesOf(chat)) {
      if (m.role == Role::user) found.push_back(std::move(m));
    }
    return found;
  };
  PrunedBranches pruning(*library);

  // The second prompt is deleted, so part of the chat remains and its count, models and picture
  // have to shrink to that part.
  const int pruned = chatWith([&](int c) {
    return prompts(c).size() >= 2 && !pruning.hasPrunedBranches("chat" + std::to_string(c));
  });
  library->transaction(
      [&] { pruning.setPruned(true, prompts(pruned)[1].id, "chat" + std::to_string(pruned)); });
  keptMatchFresh("a branch deleted");

  const int restored =
      chatWith([&](int c) { return !pruning.prunedRoots("chat" + std::to_string(c)).empty(); });
  library->transaction([&] {
    const std::string chat = "chat" + std::to_string(restored);
    pruning.setPruned(false, pruning.prunedRoots(chat).front().id, chat);
  });
  keptMatchFresh("a branch restored");

  const int received = chatWith([&](int c) {
    return prompts(c).size() >= 2 && !pruning.hasPrunedBranches("chat" + std::to_string(c));
  });
  // The mark is stored as a shared field by another author, without PrunedBranches, so the rows
  // must follow this way of writing as well.
  library->transaction([&] {
    const std::string chat = "chat" + std::to_string(received);
    FieldStore(*library).storeField(SharedField{.subject = prompts(received).front().id,
                                                .value = SharedValue::Branch{chat, true},
                                                .revision = 1,
                                                .author = "peer"},
                                    false);
  });
  keptMatchFresh("a branch deleted on another device");

  // The chat's messages outside its deleted branches, and its prompts among them.
  auto shown = [&](int chat) { return store.messages("chat" + std::to_string(chat)); };
  auto shownPrompts = [&](int chat) {
    std::vector<Message> found;
    for (Message& m : shown(chat)) {
      if (m.role == Role::user) found.push_back(std::move(m));
    }
    return found;
  };
  // Changes the details and not the text, of the last prompt still shown, so the row must follow
  // message_info too.
  const int pictured = chatWith([&](int c) { return !shownPrompts(c).empty(); });
  library->transaction([&] {
    Message prompt = shownPrompts(pictured).back();
    prompt.info.images = std::vector<std::string>{std::string(64, 'b')};
    prompt.info.agent = AgentSource{"later", std::nullopt};
    store.update(prompt);
  });
  keptMatchFresh("a prompt's picture and agent");

  // The first prompt shown is the one a block quotes.
  const int edited = chatWith([&](int c) { return !shownPrompts(c).empty(); });
  library->transaction([&] {
    Message prompt = shownPrompts(edited).front();
    prompt.text = "edited opening";
    store.update(prompt);
  });
  keptMatchFresh("a prompt edited");

  const int renamed = chatWith([&](int c) {
    const std::vector<Message> all = shown(c);
    return std::any_of(all.begin(), all.end(), [](const Message& m) { return !m.model.empty(); });
  });
  library->transaction([&] {
    for (const Message& m : shown(renamed)) {
      if (!m.model.empty()) {
        // Written as plain SQL, so the row has to follow without help from ChatStore.
        library->query("UPDATE message SET model='z/new' WHERE id=?", {m.id});
        break;
      }
    }
  });
  keptMatchFresh("a reply's model changed");

  const int moved = chatWith([&](int c) { return c != renamed && !shown(c).empty(); });
  library->transaction([&] {
    // A move concerns two rows: that of the chat the message leaves and that of chat9, which gains
    // it.
    library->query("UPDATE message SET chat='chat9' WHERE id=?", {shown(moved).front().id});
  });
  keptMatchFresh("a message moved to another chat");

  const int shortened = chatWith([&](int c) { return c != moved && !shown(c).empty(); });
  library->transaction([&] {
    // Takes the first message without replies, so that no other message is left with a missing
    // parent.
    library->query("DELETE FROM message WHERE id=(SELECT id FROM message m WHERE chat=? AND NOT "
                   "EXISTS(SELECT 1 FROM message c WHERE c.parent=m.id) ORDER BY rowid LIMIT 1)",
                   {"chat" + std::to_string(shortened)});
  });
  keptMatchFresh("a message deleted");
  pagesMatch();

  // Outside a transaction the rows stay stale; the listing works those chats out.
  library->query("UPDATE chat_listing SET stale=1 WHERE rowid%3=0");
  library->query("DELETE FROM chat_listing WHERE rowid%3=1");
  // Changes the replies of one chat whose row was still up to date. The listing must show the new
  // model and not the one in the old row.
  library->query("UPDATE message SET model='y/late' WHERE role='assistant' AND chat IN "
                 "(SELECT chat FROM chat_listing WHERE stale=0 LIMIT 1)");
  ASSERT_FALSE(library->query("SELECT 1 FROM chat_listing WHERE stale=1").empty());
  pagesMatch();
}

// Browsing reads each chat's kept row and no message: the statement's cost follows the chats,
// not the messages of the library.
TEST(SearchChatsListing, BrowsingReadsKeptRowsNotMessages) {
  auto library = Library::open(std::nullopt);
  std::string plan;
  for (const SQLRow& row :
       library->query("EXPLAIN QUERY PLAN " + SearchChats::listingQuery(true, true, ""))) {
    // The last column of a query plan holds the readable description of the step.
    plan += row.back().value_or("") + "\n";
  }
  // SQLite names the index behind a primary key or a unique column this way, so the row is looked
  // up by its chat.
  EXPECT_NE(plan.find("SEARCH s USING INDEX sqlite_autoindex_chat_listing_1 (chat=?)"),
            std::string::npos)
      << plan;
  // Tables and indexes appear in the plan by name, so this rules out the messages and whatever is
  // named after them.
  EXPECT_EQ(plan.find("message"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN s"), std::string::npos) << plan;
}

// Details received from another device may be malformed: the listing row of their chat is worked
// out all the same, since the writer does it before every commit.
TEST(SearchChatsListing, MalformedDetailsNeverFailAWrite) {
  auto library = Library::open(std::nullopt);
  ChatStore store(*library);
  store.save(Chat{.id = "odd", .title = "Odd"}, false, TitleSource::manual);
  const Message prompt{.role = Role::user, .text = "hello"};
  store.insert(prompt, "odd");
  struct Case {
    const char* details;
    const char* image;
  };
  for (const Case& c :
       {Case{"not json", "0"},
        Case{R"({"toolRounds":["round",{"calls":["call",{"images":["p"]}]}]})", "1"},
        Case{R"({"agent":"someone","toolRounds":[{"calls":"none"}]})", "0"}}) {
    SCOPED_TRACE(c.details);
    // A transaction of its own, so that the row is worked out before this commit.
    library->transaction([&] {
      library->query("UPDATE message_info SET value=? WHERE id=?",
                     {std::string(c.details), prompt.id});
    });
    // Asking for stale=0 makes the row's presence part of the test: a row that was not worked out
    // again would not be returned.
    const SQLRows rows = library->query(
        "SELECT messages,image,sender FROM chat_listing WHERE chat='odd' AND stale=0");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (SQLRow{"1", c.image, std::nullopt}));
  }
}

TEST(SearchChatsListing, ReadsOnlyTheFoundChatsOwnBranchMarks) {
  // The whole-library view of pruned turns reads every branch mark of the library for each
  // statement; working out chats' rows and the picture filter read the marks of the chats they
  // test.
  auto library = Library::open(std::nullopt);
  const std::string filtered = "SELECT c.id FROM chat c WHERE " + SearchChats::pictureFilter();
  // Each statement is paired with the alias under which it reads the branch marks, since the plan
  // names tables by alias.
  for (const auto& [sql, mark] : {std::pair{ChatListings::freshRows(), std::string("f")},
                                  std::pair{filtered, std::string("pb_f")}}) {
    SCOPED_TRACE(sql);
    std::string plan;
    // The first statement takes the chats as a JSON array. An empty one will do, because EXPLAIN
    // QUERY PLAN does not run the statement.
    const SQLArguments arguments = sql == filtered ? SQLArguments{} : SQLArguments{"[]"};
    for (const SQLRow& row : library->query("EXPLAIN QUERY PLAN " + sql, arguments)) {
      plan += row.back().value_or("") + "\n";
    }
    EXPECT_EQ(plan.find("pruned_turn"), std::string::npos) << plan;
    // This would be a search through the table's own key and not through the index made for branch
    // marks.
    EXPECT_EQ(plan.find("sqlite_autoindex_shared_field_1"), std::string::npos) << plan;
    EXPECT_NE(plan.find("SEARCH " + mark + " USING INDEX branch_marks"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN " + mark + "\n"), std::string::npos) << plan;
    // The messages are read by chat, never whole.
    for (std::size_t at = 0; (at = plan.find("SCAN ", at)) != std::string::npos; ++at) {
      const std::string step = plan.substr(at, plan.find('\n', at) - at);
      EXPECT_TRUE(step.find("message") == std::string::npos && step != "SCAN m" &&
                  step != "SCAN pb_m")
          << step;
    }
    // Only details that hold pictures are read.
    EXPECT_NE(plan.find("INDEX message_with_images"), std::string::npos) << plan;
    EXPECT_NE(plan.find("INDEX message_with_tools"), std::string::npos) << plan;
  }
}

TEST(SearchLine, CollapsesWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(searchLine("  a\n\tb  c ", 10), "a b c");
  EXPECT_EQ(searchLine("abcdef", 3), "abc…");
  // An "e" with a combining accent counts as one character although it is two code points, so the
  // cut does not part them.
  EXPECT_EQ(searchLine("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301…");
  // Text of exactly the limit gets no ellipsis.
  EXPECT_EQ(searchLine("abc", 3), "abc");
}

// ASCII skips the decoding: lines collapse and cut exactly as the rule by graphemes does, with
// other characters before or after the cut.
TEST(SearchLine, AsciiLinesFollowTheGraphemeRule) {
  for (const std::string_view text :
       {"", " \t\r\n", "abc", "abcd", "ab cd", "ab \t cd", "a\r\nb", " a b ", "abc\r\n", "abc d",
        "ab  c", "a\x01\x7f", "\vab\fcd\n", "abcde\u0301", "ab\u0301cd", "a b\u00a0 c  d"}) {
    // A limit of 0 is included: text that is not blank then gives just the ellipsis, and blank
    // text stays empty.
    for (const std::size_t limit : {0, 1, 2, 3, 4, 5}) {
      const std::string line = collapsedWhiteSpace(text);
      const std::string rule =
          graphemeCount(line) <= limit ? line : graphemePrefix(line, limit) + "…";
      EXPECT_EQ(searchLine(text, limit), rule) << '"' << text << "\" " << limit;
    }
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
