#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `middle` with forty words on each side, long enough that a snippet cites only part of it.
std::string amidLongText(std::string_view middle) {
  std::string before;
  std::string after;
  for (int i = 0; i < 40; ++i) {
    before += "lead" + std::to_string(i) + " ";
    after += " tail" + std::to_string(i);
  }
  return before + std::string(middle) + after;
}

class RecallQueryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  void addChat(const std::string& id, const std::string& title) {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',1)", {id, title});
  }
  Message add(const std::string& chat, Role role, const std::string& text,
              std::optional<std::string> parent = std::nullopt, const std::string& model = "") {
    Message m{.parent = std::move(parent), .role = role, .text = text, .model = model};
    ChatStore(*library).insert(m, chat);
    return m;
  }
  std::vector<RecalledChat> recall(const std::string& text,
                                   const std::optional<std::string>& chat = std::nullopt,
                                   bool literal = false, bool inOpenChat = false,
                                   bool cite = false) {
    return RecallSearch(*library).recall(
        text,
        {.chat = chat, .literalPrefixes = literal, .inOpenChat = inOpenChat, .citePassages = cite});
  }
};

TEST_F(RecallQueryTest, AllWordsComeFirstAndAnyWordIsAPartialSecondPass) {
  addChat("both", "Travel");
  addChat("one", "Cooking");
  Message both = add("both", Role::user, "cheap flights to Lisbon");
  Message one = add("one", Role::user, "flights of fancy");

  auto found = recall("Lisbon flights");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "both");
  EXPECT_FALSE(found[0].partial());
  EXPECT_EQ(found[1].id, "one");
  EXPECT_TRUE(found[1].partial());
  EXPECT_EQ(found[0].turns().at(0).excerpt, "cheap flights to Lisbon");
  EXPECT_EQ(found[0].turns().at(0).number, "1");
  EXPECT_EQ(found[0].turns().at(0).speaker, "user");
  EXPECT_EQ(found[0].turns().at(0).exchange, both.id);

  // Asking for alternatives makes the second pass a full match; stop words are dropped.
  EXPECT_FALSE(recall("Lisbon or flights")[1].partial());
  EXPECT_FALSE(recall("Lisbon|flights")[1].partial());
  EXPECT_EQ(recall("what about the Lisbon").size(), 1u);
  // A text of stop words alone still searches.
  EXPECT_EQ(recall("of").at(0).id, "one");
  EXPECT_THAT(recall("OR"), IsEmpty());
}

TEST_F(RecallQueryTest, RepliesAreFoundByTheirOwnTextWithTheirPrompt) {
  addChat("chat", "Astronomy");
  Message question = add("chat", Role::user, "tell me about Jupiter");
  Message answer = add("chat", Role::assistant, "Jupiter is a gas giant.", question.id, "vendor/m");
  add("chat", Role::assistant, "Saturn has rings.", question.id, "vendor/m");

  auto found = recall("jupiter");
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> ids;
  for (const SearchHit& hit : found[0].hits) ids.push_back(hit.id());
  // The reply that matched only through its prompt is found as the prompt.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(question.id, answer.id));
  for (const SearchHit& hit : found[0].hits) {
    if (hit.id() != answer.id) continue;
    EXPECT_EQ(hit.speaker, "vendor/m");
    EXPECT_EQ(hit.exchange, question.id);
    EXPECT_EQ(hit.prompt, "tell me about Jupiter");
  }
}

TEST_F(RecallQueryTest, HiddenChatsAreSearchedOnlyWhenOpen) {
  addChat("secret", "Diary");
  add("secret", Role::user, "private lighthouse plans");
  library->query("INSERT INTO tag(id,name,folded,hidden,key) VALUES('T','Hidden','hidden',1,'k')");
  library->query("INSERT INTO chat_tag(chat,tag) VALUES('secret','T')");
  EXPECT_THAT(recall("lighthouse"), IsEmpty());
  EXPECT_THAT(recall("lighthouse", std::string("secret")), IsEmpty());
  EXPECT_EQ(recall("lighthouse", std::string("secret"), false, true).size(), 1u);
}

TEST_F(RecallQueryTest, LiteralPrefixesReportMatchesAndCitedPassagesPointIntoTheText) {
  addChat("chat", "Notes");
  std::string text = amidLongText("the ünicode marker sits here");
  Message m = add("chat", Role::user, text);

  auto literal = recall("ünic", std::nullopt, true);
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_THAT(literal[0].hits.at(0).matchedText, ElementsAre("ünicode"));

  auto cited = recall("marker", std::nullopt, false, false, true);
  ASSERT_EQ(cited.size(), 1u);
  const SearchHit hit = cited[0].turns().at(0);
  ASSERT_TRUE(hit.passage.has_value());
  EXPECT_EQ(text.substr(static_cast<std::size_t>(hit.passage->offset), hit.passage->quote.size()),
            hit.passage->quote);
  EXPECT_EQ(hit.passage->quote.rfind("marker", 0), 0u);
  EXPECT_NE(hit.excerpt.find("…"), std::string::npos);
}

TEST_F(RecallQueryTest, ControlCharactersInTheTextSeparateWords) {
  addChat("chat", "Crossings");
  add("chat", Role::user, "a zebra crossing at dawn");
  const std::string texts[] = {std::string("Z\0", 2), std::string("zeb\0dawn", 8),
                               "zeb\x01\x7f"
                               "dawn",
                               "cross\x1F"
                               "dawn"};
  for (const std::string& text : texts) {
    std::vector<RecalledChat> found;
    EXPECT_EQ(testing::messageOf([&] { found = recall(text); }), "(no error)") << text;
    ASSERT_EQ(found.size(), 1u) << text;
    // Every piece is a term of its own, so all of them must match for a full hit.
    EXPECT_FALSE(found[0].partial()) << text;
  }
  EXPECT_EQ(testing::messageOf([&] { EXPECT_THAT(recall(std::string("\0\x01", 2)), IsEmpty()); }),
            "(no error)");
}

TEST_F(RecallQueryTest, StoredMarkCharactersAreTextNotSnippetMarks) {
  addChat("chat", "Notes");
  const std::string marked = "\x02odd\x03 \x04 the marker sits here";
  const std::string text = amidLongText(marked);
  add("chat", Role::user, text);

  const SearchHit hit = recall("marker", std::nullopt, false, false, true).at(0).turns().at(0);
  ASSERT_TRUE(hit.passage.has_value());
  EXPECT_EQ(hit.passage->offset, static_cast<std::int64_t>(text.find("marker")));
  EXPECT_EQ(hit.passage->quote.rfind("marker sits here", 0), 0u) << hit.passage->quote;
  // The stored characters are shown as they are; "…" stands only for the text left out at the
  // ends.
  EXPECT_NE(hit.excerpt.find(marked), std::string::npos) << hit.excerpt;
  EXPECT_EQ(hit.excerpt.find("…"), 0u);
  EXPECT_EQ(hit.excerpt.find("…", 1), hit.excerpt.size() - std::string("…").size());

  const SearchHit literal = recall("mark", std::nullopt, true).at(0).turns().at(0);
  EXPECT_THAT(literal.matchedText, ElementsAre("marker"));

  // A short text shown whole cites no passage, whatever it holds.
  addChat("short", "Short");
  add("short", Role::user, "\x04short beacon note\x03");
  const SearchHit whole = recall("beacon", std::nullopt, false, false, true).at(0).turns().at(0);
  EXPECT_EQ(whole.excerpt, "\x04short beacon note\x03");
  EXPECT_FALSE(whole.passage.has_value());
}

TEST_F(RecallQueryTest, AStoredMarkNeverMakesAReplyOrItsPromptAMatch) {
  addChat("chat", "Astronomy");
  Message question = add("chat", Role::user, "tell me about \x02Jupiter");
  add("chat", Role::assistant, "\x02gas giant", question.id, "vendor/m");
  Message plain = add("chat", Role::user, "\x02 unrelated words");
  Message answer = add("chat", Role::assistant, "Jupiter again", plain.id, "vendor/m");

  auto found = recall("jupiter");
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> ids;
  for (const SearchHit& hit : found[0].hits) {
    ids.push_back(hit.id());
    // The prompt of the second reply did not match: it holds only a stored mark character.
    if (hit.id() == answer.id) {
      EXPECT_EQ(hit.prompt, std::nullopt);
    }
  }
  // The first reply matched only through its prompt, which is found on its own.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(question.id, answer.id));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl

namespace quorl {
namespace QUORL_FILE_SCOPE {

class RecallFilterTest : public RecallQueryTest {
 protected:
  void SetUp() override {
    addChat("lisbon", "Trip");
    Message ask = add("lisbon", Role::user, "Cheap flights to Lisbon in May");
    add("lisbon", Role::assistant, "Book early: Lisbon flights are cheap in spring.", ask.id,
        "openai/gpt-4o");
    add("lisbon", Role::assistant, "Lisbon flights sell out.", ask.id, "anthropic/claude");
    addChat("porto", "Porto");
    Message other = add("porto", Role::user, "flights cheap; Lisbon later");
    add("porto", Role::assistant, "Trains are cheaper than flights.", other.id, "openai/gpt-4o");
  }
  std::vector<std::string> hitsOf(const std::string& text, RecallOptions options = {}) {
    std::vector<std::string> ids;
    for (const RecalledChat& chat : RecallSearch(*library).recall(text, options)) {
      for (const SearchHit& hit : chat.hits) ids.push_back(chat.id + ":" + hit.excerpt);
    }
    return ids;
  }
};

TEST_F(RecallFilterTest, PhrasesStayLiteralAndFiltersNarrowTheTurns) {
  // The phrase must stand as written (ignoring case); words alone may be anywhere.
  EXPECT_THAT(hitsOf("\"CHEAP FLIGHTS\""), ElementsAre("lisbon:Cheap flights to Lisbon in May"));
  // A reply's document holds its prompt too: both words may stand in either.
  EXPECT_EQ(hitsOf("cheap flights").size(), 5u);
  EXPECT_THAT(hitsOf("lisbon model:claude"), ElementsAre("lisbon:Lisbon flights sell out."));
  EXPECT_THAT(hitsOf("trains", {.model = "GPT"}),
              ElementsAre("porto:Trains are cheaper than flights."));
  // A model filter leaves the prompts out, so a reply found through its prompt alone counts,
  // whether the filter stands in the text or is given apart.
  EXPECT_THAT(hitsOf("may model:gpt"),
              ElementsAre("lisbon:Book early: Lisbon flights are cheap in spring."));
  EXPECT_THAT(hitsOf("may", {.model = "gpt"}),
              ElementsAre("lisbon:Book early: Lisbon flights are cheap in spring."));
  // Only replies, matched in their own text: the prompts' words do not count.
  EXPECT_THAT(hitsOf("may", {.role = "assistant"}), IsEmpty());
  EXPECT_EQ(hitsOf("flights", {.role = "user"}).size(), 2u);
  // Without terms, a role lists its turns, newest chat first, each cut to 150 characters.
  library->query("UPDATE chat SET modified=(SELECT max(modified)+100 FROM chat) WHERE id='porto'");
  EXPECT_THAT(hitsOf("", {.role = "assistant"}),
              ElementsAre("porto:Trains are cheaper than flights.",
                          "lisbon:Book early: Lisbon flights are cheap in spring.",
                          "lisbon:Lisbon flights sell out."));
  EXPECT_THAT(hitsOf("\"sell out\" model:claude", {.role = "user"}), IsEmpty());
}

TEST_F(RecallFilterTest, TagFiltersNeedEveryTagAndBringBackTheChatsTheyHide) {
  library->query("INSERT INTO tag(id,name,folded,hidden,key) VALUES('W','Work','work',0,'k')");
  library->query("INSERT INTO tag(id,name,folded,hidden,key) VALUES('H','Vault','vault',1,'k')");
  library->query("INSERT INTO chat_tag(chat,tag) VALUES('lisbon','W'),('porto','H')");
  EXPECT_THAT(hitsOf("trains", {.tagFilters = true}), IsEmpty());
  EXPECT_EQ(hitsOf("trains tag:vault", {.tagFilters = true}).size(), 1u);
  EXPECT_EQ(hitsOf("flights tag:work", {.tagFilters = true}).size(), 3u);
  EXPECT_THAT(hitsOf("flights tag:work tag:vault", {.tagFilters = true}), IsEmpty());
  // Tags alone search nothing; without tag filters "tag:work" is a word.
  EXPECT_THAT(hitsOf("tag:work", {.tagFilters = true}), IsEmpty());
  EXPECT_THAT(hitsOf("tag:work"), IsEmpty());
}

TEST_F(RecallFilterTest, TheLimitKeepsTheBestHitsAndSparesThePartialPass) {
  // Five hits match both words; a limit of two keeps the best two and runs no second pass.
  const auto all = RecallSearch(*library).recall("cheap flights", {});
  std::size_t full = 0;
  for (const RecalledChat& chat : all) full += chat.hits.size();
  EXPECT_EQ(full, 5u);
  const auto two = RecallSearch(*library).recall("cheap flights", {.limit = 2});
  std::size_t kept = 0;
  for (const RecalledChat& chat : two) {
    kept += chat.hits.size();
    EXPECT_FALSE(chat.partial());
  }
  EXPECT_EQ(kept, 2u);
  // With room left, the partial pass adds what matched only some words, each document once.
  const auto wide = RecallSearch(*library).recall("trains lisbon", {});
  std::set<std::string> ids;
  std::size_t hits = 0;
  for (const RecalledChat& chat : wide) {
    for (const SearchHit& hit : chat.hits) {
      ids.insert(hit.id());
      ++hits;
    }
  }
  EXPECT_EQ(ids.size(), hits);
  EXPECT_GT(hits, 1u);
}

TEST_F(RecallFilterTest, AgentsNeverFindChatsInTheTrashOrHidden) {
  ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "porto");
  EXPECT_EQ(hitsOf("trains").size(), 1u);
  EXPECT_THAT(hitsOf("trains", {.readableOnly = true}), IsEmpty());
  EXPECT_EQ(hitsOf("lisbon", {.readableOnly = true}).size(), 3u);
  // Inside the open chat, a search finds that chat's turns alone.
  EXPECT_THAT(hitsOf("flights", {.chat = std::string("porto"), .inOpenChat = true}),
              ::testing::UnorderedElementsAre("porto:flights cheap; Lisbon later",
                                              "porto:Trains are cheaper than flights."));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Everything a search returns, scores to the last bit, as one text per chat.
std::vector<std::string> described(const std::vector<RecalledChat>& chats) {
  std::vector<std::string> lines;
  for (const RecalledChat& chat : chats) {
    char scores[64];
    std::snprintf(scores, sizeof scores, "%.17g %.17g", chat.bestTitle, chat.bestExchange);
    std::string line = chat.id + " " + scores;
    for (const SearchHit& hit : chat.hits) {
      line += "\n  " + hit.id() + "|" + hit.excerpt + "|" + hit.prompt.value_or("-") + "|" +
              hit.number.value_or("-") + (hit.partial ? "|partial" : "");
      for (const std::string& text : hit.matchedText) line += "|" + text;
      if (hit.passage) line += "|@" + std::to_string(hit.passage->offset) + hit.passage->quote;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Sizes and phrase weights kept by one connection from search to search must rank exactly as a
// connection that reads them all afresh: across searches, across the two passes of one, and after
// writes by another connection, by its own, and by its own transaction rolled back.
class RecallKeptRankingTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::filesystem::path path = folder / "library.sqlite3";
  std::unique_ptr<Library> writer = Library::open(path);

  struct Case {
    std::string text;
    RecallOptions options;
  };
  const std::vector<Case> cases{
      {"orbit", {}},
      {"garden orbit", {}},
      {"garden notes", {}},
      {"rotation orbital période", {.limit = 6}},
      {"\"garden soil\" orbit", {}},
      {"東京 common", {.citePassages = true}},
      {"gar", {.literalPrefixes = true, .tagFilters = true}},
      {"soil", {.role = "assistant"}},
      {"the of", {}},
      {"orbit|garden", {.limit = 10}},
  };

  void SetUp() override {
    testing::addRankedChats(*writer, 14, "common of the ");
    // The one turn with both words: the rest of that search comes from its second pass.
    writer->query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                  "VALUES('extra','chat-5','chat-5-5','user','garden notes on the orbit','m',"
                  "'complete','')");
  }
  std::vector<std::vector<std::string>> searched(Library& library) {
    std::vector<std::vector<std::string>> results;
    for (const Case& c : cases) {
      results.push_back(described(RecallSearch(library).recall(c.text, c.options)));
    }
    return results;
  }
  // Each search on a connection of its own that has read nothing before it.
  std::vector<std::vector<std::string>> afresh() {
    std::vector<std::vector<std::string>> results;
    for (const Case& c : cases) {
      auto reader = Library::openReadOnly(path);
      results.push_back(described(RecallSearch(*reader).recall(c.text, c.options)));
    }
    return results;
  }
  // Longer documents: every size of the rows touched changes.
  void lengthen(Library& library, const std::string& pattern) {
    library.query("UPDATE message SET body=body||' orbit garden soil' WHERE id LIKE ?", {pattern});
  }
};

TEST_F(RecallKeptRankingTest, KeptSizesRankAsAFreshConnectionDoes) {
  const auto reference = afresh();
  ASSERT_FALSE(reference.at(1).empty());
  // Both passes of "garden notes" found something: the one full hit first, then partial ones.
  const std::string& best = reference.at(2).at(0);
  ASSERT_NE(best.find("\n  extra|garden notes on the orbit|-|7"), std::string::npos) << best;
  ASSERT_EQ(best.find("extra|garden notes on the orbit|-|7|partial"), std::string::npos);
  ASSERT_NE(reference.at(2).back().find("|partial"), std::string::npos);

  auto reader = Library::openReadOnly(path);
  EXPECT_EQ(searched(*reader), reference);
  EXPECT_EQ(searched(*reader), reference);
  EXPECT_EQ(searched(*writer), reference);

  // Another connection's commit.
  lengthen(*writer, "chat-1%");
  const auto afterOther = afresh();
  ASSERT_NE(afterOther, reference);
  EXPECT_EQ(searched(*reader), afterOther);

  // The connection's own writes, committed and rolled back.
  EXPECT_EQ(searched(*writer), afterOther);
  lengthen(*writer, "chat-2%");
  const auto afterOwn = afresh();
  EXPECT_EQ(searched(*writer), afterOwn);
  EXPECT_THROW(writer->transaction([&] {
    lengthen(*writer, "chat-3%");
    EXPECT_NE(searched(*writer), afterOwn);
    throw AppError("undone");
  }),
               AppError);
  EXPECT_EQ(searched(*writer), afterOwn);
  EXPECT_EQ(searched(*reader), afterOwn);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Sixty chats match "kiwi" better than the two older ones at the bottom, which alone meet the
// conditions the cases put on the chat.
class RecallPastTheLimitTest : public RecallQueryTest {
 protected:
  void SetUp() override {
    library->transaction([&] {
      for (int i = 0; i < 60; ++i) {
        const std::string id = "strong" + std::to_string(i);
        addChat(id, "Strong");
        add(id, Role::user, "kiwi kiwi kiwi");
      }
    });
    addChat("weak", "Weak");
    Message ask = add("weak", Role::user, "one kiwi among many other words on fruit and markets");
    add("weak", Role::assistant, "a kiwi answer among many other words on fruit", ask.id, "v/m");
    addChat("faint", "Faint");
    add("faint", Role::user, "kiwi and lime among many other words on fruit and markets");
    library->query("UPDATE chat SET modified=0 WHERE id IN ('weak','faint')");
  }
  static std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> found(const std::string& text, const RecallOptions& options) {
    std::vector<std::string> ids;
    for (const RecalledChat& chat : RecallSearch(*library).recall(text, options)) {
      ids.push_back(chat.id);
    }
    return sorted(ids);
  }
};

TEST_F(RecallPastTheLimitTest, ConditionsOnTheChatHoldBeforeTheLimit) {
  const ChatCondition older{"c.modified<?", {"1"}};
  struct Case {
    const char* name;
    std::string text;
    RecallOptions options;
    std::vector<std::string> chats;
  };
  const Case cases[] = {
      {"a column of the chat", "kiwi", {.chatConditions = {older}}, {"faint", "weak"}},
      {"a condition reading the chat's messages",
       "kiwi",
       {.chatConditions = {{"EXISTS(SELECT 1 FROM message m WHERE m.chat=c.id AND "
                            "m.role='assistant')",
                            {}}}},
       {"weak"}},
      {"every condition holds",
       "kiwi",
       {.chatConditions = {older, {"c.id!=?", {"weak"}}}},
       {"faint"}},
      {"listing a role's turns, newest chats first",
       "",
       {.role = "user", .chatConditions = {older}},
       {"faint", "weak"}},
      {"the partial pass", "kiwi lime", {.chatConditions = {older}}, {"faint", "weak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.text, c.options), c.chats);
  }
  // Without conditions the limit keeps the strong chats alone.
  EXPECT_THAT(found("kiwi", {}), ::testing::Not(::testing::Contains("weak")));
}

TEST_F(RecallPastTheLimitTest, WholeMatchesAreEveryChatPastTheLimit) {
  RecallSearch search(*library);
  EXPECT_EQ(search.wholeMatches("kiwi", {}).size(), 62u);
  // The partial pass does not count; the filters and conditions do.
  EXPECT_EQ(sorted(search.wholeMatches("kiwi lime", {})), std::vector<std::string>{"faint"});
  EXPECT_EQ(search.wholeMatches("kiwi or lime", {}).size(), 62u);
  EXPECT_EQ(search.wholeMatches("kiwi", {.role = "assistant"}), std::vector<std::string>{"weak"});
  EXPECT_EQ(search.wholeMatches("", {.role = "assistant"}), std::vector<std::string>{"weak"});
  EXPECT_EQ(sorted(search.wholeMatches("kiwi", {.chatConditions = {{"c.modified<?", {"1"}}}})),
            (std::vector<std::string>{"faint", "weak"}));
}

// A whole match counts only outside its chat's deleted branches, though a title always counts.
TEST(RecallWholeMatches, LeaveOutMatchesInDeletedBranches) {
  auto library = Library::open(std::nullopt);
  ChatStore store(*library);
  std::map<std::string, std::string> roots;
  auto chat = [&](const std::string& id, const std::string& title,
                  const std::vector<std::string>& prompts, bool pruneFirst) {
    store.save(Chat{.id = id, .title = title}, false, TitleSource::manual);
    std::optional<std::string> parent;
    for (const std::string& text : prompts) {
      Message prompt{.parent = parent, .role = Role::user, .text = text};
      store.insert(prompt, id);
      Message reply{.parent = prompt.id, .role = Role::assistant, .text = text + " reply"};
      store.insert(reply, id);
      if (!roots.contains(id)) roots[id] = prompt.id;
      parent = reply.id;
    }
    if (pruneFirst) PrunedBranches(*library).setPruned(true, roots[id], id);
  };
  chat("gone", "notes", {"kiwi pie"}, true);
  chat("titled", "kiwi notes", {"kiwi pie"}, true);
  chat("kept", "notes", {"kiwi pie", "plain"}, false);
  chat("other", "notes", {"pie kiwi"}, false);
  chat("none", "notes", {"plain"}, false);
  // A branch below the kept first exchange, pruned on its own.
  Message branch{.parent = roots["kept"], .role = Role::user, .text = "lime"};
  store.insert(branch, "kept");
  PrunedBranches(*library).setPruned(true, branch.id, "kept");

  RecallSearch search(*library);
  struct Case {
    std::string text;
    RecallOptions options;
    std::vector<std::string> chats;
  };
  const Case cases[] = {
      {"kiwi", {}, {"kept", "other", "titled"}},
      {"\"kiwi pie\"", {}, {"kept"}},
      {"kiwi", {.role = "assistant"}, {"kept", "other"}},
      {"kiwi", {.chatConditions = {{"c.id!=?", {"kept"}}}}, {"other", "titled"}},
      {"lime", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> found = search.wholeMatches(c.text, c.options);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.chats);
  }
}

// Chat i has one prompt of a hundred words, `alpha` i times among them: it outranks chat i - 1.
// Whatever the filters turn away, however far down the ranking the rows they keep lie, a pass
// returns the best of those rows in rank order, the deepest as much as the first.
TEST_F(RecallQueryTest, APassReturnsTheBestRowsTheFiltersKeepHoweverDeepTheyLie) {
  constexpr int chats = 80;
  library->transaction([&] {
    for (int i = 1; i <= chats; ++i) {
      const std::string id = "c" + std::to_string(i);
      addChat(id, "Notes");
      std::string text;
      for (int word = 0; word < 100; ++word) text += word < i ? "alpha " : "filler ";
      add(id, Role::user, text);
    }
  });
  auto ids = [](const std::vector<RecalledChat>& found) {
    std::vector<std::string> result;
    for (const RecalledChat& chat : found) result.push_back(chat.id);
    return result;
  };
  auto only = [](std::vector<std::string> kept) {
    std::string list;
    for (const std::string& chat : kept) list += (list.empty() ? "'" : ",'") + chat + "'";
    return ChatCondition{.sql = "c.id IN (" + list + ")", .arguments = {}};
  };
  for (const bool literal : {false, true}) {
    SCOPED_TRACE(literal);
    RecallSearch search(*library);
    EXPECT_THAT(ids(search.recall("alpha", {.literalPrefixes = literal, .limit = 3})),
                ElementsAre("c80", "c79", "c78"));
    // The kept chats lie at the top, in the middle and at the very bottom of the ranking.
    EXPECT_THAT(ids(search.recall("alph", {.literalPrefixes = literal,
                                           .chatConditions = {only({"c1", "c40", "c80"})},
                                           .limit = 2})),
                ElementsAre("c80", "c40"));
    EXPECT_THAT(ids(search.recall("alpha", {.literalPrefixes = literal,
                                            .chatConditions = {only({"c2", "c1"})},
                                            .limit = 1})),
                ElementsAre("c2"));
    EXPECT_THAT(
        ids(search.recall(
            "alpha", {.literalPrefixes = literal, .chatConditions = {only({"c1"})}, .limit = 1})),
        ElementsAre("c1"));
    EXPECT_EQ(search.recall("alpha", {.literalPrefixes = literal, .limit = 100}).size(),
              static_cast<std::size_t>(chats));
  }
}

// A ranked pass takes each document's chat and turn from its small row of turn references, so a
// document whose chat the conditions turn away is never read whole, walks the deleted branches of
// its chat alone, and comes in the index's rank order, never sorted afterwards. Under a cut of the
// scores the index is read the same way, first of all, and only the rows kept are sorted.
TEST(RecallRankedPass, ReadsTurnReferencesAndRanksInTheIndex) {
  auto library = Library::open(std::nullopt);
  const RecallOptions options{
      .citePassages = true, .readableOnly = true, .chatConditions = {{"c.modified<?", {"1"}}}};
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    const std::string sql = RecallSearch::firstPassStatement("budget", options, cut);
    ASSERT_FALSE(sql.empty());
    std::string plan;
    for (const SQLRow& row : library->query("EXPLAIN QUERY PLAN " + sql)) {
      plan += row.back().value_or("") + "\n";
    }
    EXPECT_EQ(plan.find("SCAN x VIRTUAL TABLE INDEX"), plan.find("SCAN")) << plan;
    EXPECT_NE(plan.find("SEARCH n USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("sqlite_autoindex_turn_ref"), std::string::npos) << plan;
    EXPECT_NE(plan.find("SEARCH pb_f USING INDEX branch_marks (<expr>=?)"), std::string::npos)
        << plan;
    // Under a cut, the rows kept are sorted once, and nothing else is.
    EXPECT_EQ(plan.find("TEMP B-TREE"),
              cut ? plan.find("USE TEMP B-TREE FOR ORDER BY") + 4 : std::string::npos)
        << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), plan.rfind("TEMP B-TREE")) << plan;
    // The walk is made at the chat's row, after the conditions on the chat.
    EXPECT_GT(plan.find("SEARCH pb_f"), plan.find("SEARCH p USING INDEX sqlite_autoindex_place_1"))
        << plan;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
