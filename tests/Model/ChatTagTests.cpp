/*
 * Tests tags and the index that relates them to chats. A tag's name is folded to give its id and
 * to compare names, so case and accent encoding do not create separate tags. Names also travel as
 * typed input, as search filters and as a comma-separated hidden list, and the list must read back
 * to the names it was written from. The index tests build on this: which chats are hidden, which
 * tags are offered, and which typed names match or may be created.
 */
#include "QuorlCore/Model/ChatTag.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::messageOf;

using Names = std::vector<std::string>;

// Keeps the order of the tags, which the tests of sorting and matching rely on.
Names namesOf(const std::vector<ChatTag>& tags) {
  Names names;
  for (const ChatTag& tag : tags) names.push_back(tag.name);
  return names;
}

// With no id passed, the id is derived from the name, so two calls with names that fold alike give
// the same id.
ChatTag visible(const std::string& name) {
  return ChatTag::make(name, false, "");
}

// ---- ChatTag -----------------------------------------------------------------------------------

TEST(ChatTag, MakingTrimsTheNameAndDerivesTheIDFromItsFoldedForm) {
  // Spaces and the line break go from both ends before the name is stored; the id is the SHA-256
  // of the folded "work", not of "Work".
  ChatTag work = ChatTag::make("  Work \n", false, "");
  EXPECT_EQ(work.name, "Work");
  EXPECT_EQ(work.id, sha256Hex("work"));
  EXPECT_EQ(visible("WORK").id, work.id);
  EXPECT_EQ(visible("work").id, work.id);
  // A decomposed accent folds like the precomposed letter.
  EXPECT_EQ(visible("Cafe\u0301").id, visible("café").id);
  EXPECT_EQ(ChatTag::fold("ÉTÉ"), "été");
  // A given id stays, whatever the name.
  EXPECT_EQ(ChatTag::make("Work", true, "k", "T").id, "T");

  // The built-in tag equals one made by hand from the name "hidden", so its id is the same
  // wherever it is created.
  const ChatTag& builtIn = ChatTag::hiddenTag();
  EXPECT_EQ(builtIn, ChatTag::make("hidden", true, ""));
  EXPECT_EQ(builtIn.id, sha256Hex("hidden"));
}

TEST(ChatTag, NamesWithQuotesControlsOrOuterSpaceAreRefused) {
  const std::string refusal = "Enter a tag name without quotes or control characters.";
  const std::pair<std::string, bool> cases[] = {
      {"", false},        {" a", false},           {"a ", false}, {"a\"b", false},
      {"a\tb", false},    {"a\u200Db", false}, // zero-width joiner
      {"a\u00A0", false}, {"a\u0085", false},      {"a b", true}, {"#a", true},
      {"a#", true},       {"\u201Ca\u201D", true}, {"a,b", true}, {"Café", true},
  };
  for (const auto& [name, valid] : cases) {
    // Filled in directly, as make() would trim the outer spaces that validation is meant to
    // refuse.
    ChatTag tag{.id = "T", .name = name};
    EXPECT_EQ(messageOf([&] { tag.validateName(); }), valid ? "(no error)" : refusal)
        << "[" << name << "]";
  }
}

TEST(ChatTag, TypedNamesLoseLeadingNumberSigns) {
  // The name is trimmed, loses one run of leading number signs and is trimmed again. A space ends
  // the run, so " # # x" keeps its second sign. The ideographic space U+3000 is trimmed like an
  // ordinary one.
  const std::pair<std::string, std::string> cases[] = {
      {"  ##work ", "work"}, {"# a b", "a b"}, {"#", ""},         {" # # x", "# x"},
      {"a#", "a#"},          {"a#b", "a#b"},   {"\u3000#x", "x"}, {"", ""},
  };
  for (const auto& [typed, name] : cases) {
    EXPECT_EQ(ChatTag::inputName(typed), name) << "[" << typed << "]";
  }
}

TEST(ChatTag, FiltersQuoteNamesWithWhiteSpace) {
  EXPECT_EQ(visible("work").filter(), "tag:work");
  EXPECT_EQ(visible("two words").filter(), "tag:\"two words\"");
  // The em space U+2003 also calls for quotes, and it stays in the filter unchanged.
  EXPECT_EQ((ChatTag{.name = "a\u2003b"}).filter(), "tag:\"a\u2003b\"");
}

TEST(ChatTag, HiddenListsQuoteCommasAndLeadingNumberSigns) {
  EXPECT_EQ(ChatTag::hiddenList({}), "");
  // A leading number sign would be dropped on reading, so "#x" is quoted; in "y#" it comes last
  // and needs none.
  EXPECT_EQ(ChatTag::hiddenList({"private", "a, b", "#x", "y#"}), "private, \"a, b\", \"#x\", y#");
}

TEST(ChatTag, ReadingTheHiddenListKeepsTheFirstOfEachNameAndQuotedTextAsWritten) {
  // Unquoted entries are treated like typed names, so #x reads as x, while quotes keep the sign,
  // commas and spaces. Entries without a name are dropped. Duplicates are found by folded name and
  // the first spelling stays: "Work, work" gives only Work.
  const std::pair<std::string, Names> cases[] = {
      {"", {}},
      {"a,, b", {"a", "b"}},
      {"Work, work", {"Work"}},
      {"\"a, b\",c", {"a, b", "c"}},
      {"\"#x\"", {"#x"}},
      {"#x", {"x"}},
      {"\"\"", {}},
      {" \" a  b \" ", {" a  b "}},
      {"medical , #private,  hidden", {"medical", "private", "hidden"}},
      {"é, E\u0301", {"é"}},
  };
  for (const auto& [text, names] : cases) {
    EXPECT_EQ(ChatTag::parseHiddenList(text), names) << "[" << text << "]";
  }
  // An unclosed quote is an error in whichever entry it stands. In the last text, three quote
  // marks still leave the entry open.
  for (const std::string text : {"\"a", "a, \"b", "\"a\"\""}) {
    EXPECT_EQ(messageOf([&] { ChatTag::parseHiddenList(text); }), "Close the quoted tag name.")
        << "[" << text << "]";
  }

  const Names round = {"private", "a, b", "#x", "two  spaces", "y#"};
  EXPECT_EQ(ChatTag::parseHiddenList(ChatTag::hiddenList(round)), round);
}

TEST(ChatTag, EveryListOfNamesReadsBackWhateverItsNamesStartOrEndWith) {
  // A combining mark would join a quote or space before it, a Prepend character the comma or
  // quote after it.
  const Names lists[] = {
      {"\u0301x,y"},           {"a,\u0D4E"}, {"\u0D4E", "b"},        {"a", "\u0301x", "\u0D4E"},
      {"#\u0301x", "\u0600,"}, {"\u0903,"},  {"\u200D,\u0600", "c"}, {"\u0D4E\u0301"},
  };
  for (const Names& names : lists) {
    const std::string text = ChatTag::hiddenList(names);
    // Assigned inside the lambda, so an error is reported by its message and `read` stays empty
    // for the comparison after it.
    std::vector<std::string> read;
    EXPECT_EQ(messageOf([&] { read = ChatTag::parseHiddenList(text); }), "(no error)") << text;
    EXPECT_EQ(read, names) << "[" << text << "]";
  }

  // So do the names any text reads as, valid or not.
  for (const std::string text : {"# #a\"b,c\"", "# \"a,b\"", "\"\"\"a\"\"\", \" x \"", "a\"b,c\"",
                                 "\"\u200B\u200B\u0301x\"", "x\u0D4E ,y"}) {
    // The first reading may change odd text, but its result must be stable: writing those names
    // and reading them again gives the same list.
    const Names names = ChatTag::parseHiddenList(text);
    EXPECT_EQ(ChatTag::parseHiddenList(ChatTag::hiddenList(names)), names) << "[" << text << "]";
  }

  // Typed text still reads quotes and commas only as whole characters.
  EXPECT_EQ(messageOf([&] { ChatTag::parseHiddenList("\"\u0301x,y\""); }),
            "Close the quoted tag name.");
  // U+0D4E joins the comma after it into one visible character, so that comma separates nothing
  // and the whole text is a single name.
  EXPECT_EQ(ChatTag::parseHiddenList("\u0D4E, b"), Names{"\u0D4E, b"});
}

TEST(ChatTag, JSONNeedsAllFourKeys) {
  ChatTag tag{.id = "T", .name = "Work", .hidden = true, .key = "k"};
  // Comparing the exact text also fixes the order of the keys.
  EXPECT_EQ(encodeJSON(tag), R"({"id":"T","name":"Work","hidden":true,"key":"k"})");
  EXPECT_EQ(decodeJSON<ChatTag>(encodeJSON(tag)), tag);
  // One text lacks a key and two have a value of the wrong type; neither is filled in or
  // converted.
  for (const char* json : {R"({"id":"T","name":"Work","hidden":true})",
                           R"({"id":"T","name":"Work","hidden":"yes","key":""})",
                           R"({"id":1,"name":"Work","hidden":true,"key":""})"}) {
    EXPECT_THROW(decodeJSON<ChatTag>(json), AppError) << json;
  }
}

// ---- ChatTagIndex ------------------------------------------------------------------------------

TEST(ChatTagIndex, AChatIsHiddenByAnyMembershipThatIsNotAStoredVisibleTag) {
  const ChatTag a = visible("a");
  const ChatTag secret = ChatTag::make("secret", true, "");
  // Memberships map a chat to tag ids. An id with no stored tag hides the chat, so "orphan" is
  // hidden although its other tag is visible. A chat with an empty list or no entry at all is
  // shown.
  ChatTagIndex index{.tags = {a, secret},
                     .memberships = {{"plain", {a.id}},
                                     {"secret", {secret.id}},
                                     {"orphan", {a.id, "unknown"}},
                                     {"both", {a.id, secret.id}},
                                     {"empty", {}}}};
  const std::pair<std::string, bool> cases[] = {
      {"plain", false}, {"secret", true}, {"orphan", true},
      {"both", true},   {"empty", false}, {"untagged", false},
  };
  for (const auto& [chat, hidden] : cases) EXPECT_EQ(index.isHidden(chat), hidden) << chat;

  EXPECT_EQ(index.tagsOn("both"), (std::vector<ChatTag>{a, secret}));
  // The unknown id is left out of the listed tags, even though it still hides the chat.
  EXPECT_EQ(index.tagsOn("orphan"), (std::vector<ChatTag>{a}));
  EXPECT_THAT(index.tagsOn("untagged"), IsEmpty());
}

TEST(ChatTagIndex, TheDefaultHiddenTagIsOfferedUntilStoredOrDeleted) {
  // An index with nothing stored still offers the built-in tag, until the deleted flag withdraws
  // it.
  EXPECT_EQ(ChatTagIndex{}.available(), std::vector<ChatTag>{ChatTag::hiddenTag()});
  EXPECT_THAT(ChatTagIndex{}.hiddenNames(), ElementsAre("hidden"));
  EXPECT_THAT(ChatTagIndex{.defaultHiddenDeleted = true}.available(), IsEmpty());

  // Sorted in by folded name, after a stored tag of the same folded name.
  ChatTag other{.id = "other", .name = "Hidden", .hidden = false};
  // The id decides whether the built-in tag is stored. `other` shares its folded name but not its
  // id, so both are listed, the built-in one third.
  ChatTagIndex index{.tags = {visible("alpha"), other, visible("zeta")}};
  EXPECT_THAT(namesOf(index.available()), ElementsAre("alpha", "Hidden", "hidden", "zeta"));
  EXPECT_EQ(index.available()[2], ChatTag::hiddenTag());

  // Once stored, only the stored copy is listed, visible or not.
  ChatTag shown = ChatTag::hiddenTag();
  shown.hidden = false;
  // `shown` keeps the built-in id, so it counts as the stored copy; being visible now, it drops
  // out of the hidden names.
  ChatTagIndex stored{.tags = {shown, ChatTag::make("private", true, "")}};
  EXPECT_EQ(stored.available(), stored.tags);
  EXPECT_THAT(stored.hiddenNames(), ElementsAre("private"));
  // A default hidden tag that is not stored hides nothing.
  EXPECT_FALSE(ChatTagIndex{}.isHidden("any"));
}

TEST(ChatTagIndex, MatchingPutsTheExactNameFirstAndKeepsTheRestInOrder) {
  ChatTagIndex index{
      .tags = {visible("Homework"), visible("Notes"), visible("Work"), visible("Workshop")}};
  // Typed text is cleaned and folded, then looked for anywhere in the folded names. "#Work" also
  // finds Homework, which is listed earlier, but the exact name moves to the front. Blank input
  // matches every offered tag, including the built-in one.
  const std::pair<std::string, Names> cases[] = {
      {"#Work", {"Work", "Homework", "Workshop"}},
      {"work", {"Work", "Homework", "Workshop"}},
      {"", {"hidden", "Homework", "Notes", "Work", "Workshop"}},
      {"  ", {"hidden", "Homework", "Notes", "Work", "Workshop"}},
      {"OTE", {"Notes"}},
      {"shop", {"Workshop"}},
      {"zzz", {}},
      {"hid", {"hidden"}},
  };
  for (const auto& [typed, names] : cases) {
    EXPECT_EQ(namesOf(index.matching(typed)), names) << "[" << typed << "]";
  }
  // Folding turns ß into ss, so "straße" finds STRASSE, and a separate accent matches the combined
  // letter.
  ChatTagIndex accents{.tags = {visible("Café"), visible("STRASSE")}};
  EXPECT_THAT(namesOf(accents.matching("cafe\u0301")), ElementsAre("Café"));
  EXPECT_THAT(namesOf(accents.matching("straße")), ElementsAre("STRASSE"));
}

TEST(ChatTagIndex, NewNamesMustDifferFromEveryOfferedTag) {
  ChatTagIndex index{.tags = {visible("Work")}};
  // Input that cleans down to nothing creates no tag. Only a whole folded name blocks a new one,
  // so "wor" is free beside Work, while "hidden" is taken by the built-in tag without being
  // stored.
  const std::pair<std::string, bool> cases[] = {
      {" ", false},      {"#", false},      {"work", false}, {"#WORK", false},
      {"hidden", false}, {"Hidden", false}, {"play", true},  {"wor", true},
  };
  for (const auto& [typed, creatable] : cases) {
    EXPECT_EQ(index.canCreate(typed), creatable) << "[" << typed << "]";
  }
  // Once the built-in tag is deleted it is no longer offered, which frees its name.
  index.defaultHiddenDeleted = true;
  EXPECT_TRUE(index.canCreate("hidden"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
