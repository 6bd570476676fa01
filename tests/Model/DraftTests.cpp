/*
 * Tests drafts and the chat editors that point to them: the text form of targets, the keys under
 * which drafts are kept, the JSON of editors and drafts, and what counts as content. An editor
 * combines its target with an optional scope to form its draft keys, and can tell whether a given
 * key belongs to it. Tables set edge cases beside plain ones, and lists of bad JSON mark where
 * decoding must throw instead of falling back to a default.
 */
#include "QuorlCore/Model/Draft.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using DraftHistory::Step;

// ---- Targets ------------------------------------------------------------------------------

struct ParseCase {
  const char* stored;
  std::optional<DraftTarget> expected;
};

TEST(DraftTargetTest, ParsesTheThreeTextFormsCaseSensitively) {
  // "root" must match as a whole, while "reply:" and "edit:" are prefixes. Whatever follows the
  // first colon is the id, even if it is empty or looks like a prefix itself: "reply:edit:x" is a
  // reply to "edit:x".
  const std::vector<ParseCase> cases = {
      {"root", DraftTarget::root()},
      {"Root", std::nullopt},
      {"root ", std::nullopt},
      {"rootx", std::nullopt},
      {"", std::nullopt},
      {"reply", std::nullopt},
      {"Reply:A", std::nullopt},
      {"reply:", DraftTarget::reply("")},
      {"reply:M-1", DraftTarget::reply("M-1")},
      {"reply:edit:x", DraftTarget::reply("edit:x")},
      {"edit:", DraftTarget::edit("")},
      {"edit:P 2", DraftTarget::edit("P 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::optional<DraftTarget> parsed = DraftTarget::fromStored(c.stored);
    EXPECT_EQ(parsed, c.expected);
    if (parsed) {
      // Writing a parsed target must give back the very text it came from, so parsing may not tidy
      // anything up.
      EXPECT_EQ(parsed->stored(), c.stored);
    }
  }
}

TEST(DraftTargetTest, ReadsItsCaseAndMessage) {
  const DraftTarget reply = DraftTarget::reply("A");
  const DraftTarget edit = DraftTarget::edit("A");
  // A target built without arguments is the root target.
  const DraftTarget root;
  EXPECT_TRUE(reply.isReply());
  EXPECT_FALSE(reply.isEdit());
  EXPECT_TRUE(edit.isEdit());
  EXPECT_FALSE(edit.isReply());
  EXPECT_FALSE(root.isEdit() || root.isReply());
  EXPECT_EQ(reply.message(), "A");
  EXPECT_EQ(edit.message(), "A");
  EXPECT_EQ(root.message(), std::nullopt);
  EXPECT_EQ(root, DraftTarget::root());
  EXPECT_EQ(root.stored(), "root");
}

TEST(DraftTargetTest, EqualAndHashedByCaseAndId) {
  // Six entries with one repeated leave five. The kind counts as well as the id, so a reply to "A"
  // differs from an edit of "A", and a reply with an empty id differs from the root.
  std::unordered_set<DraftTarget> set = {DraftTarget::reply("A"), DraftTarget::edit("A"),
                                         DraftTarget::root(),     DraftTarget::reply("B"),
                                         DraftTarget::reply("A"), DraftTarget::reply("")};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_NE(DraftTarget::reply("A"), DraftTarget::edit("A"));
  EXPECT_NE(DraftTarget::reply(""), DraftTarget::root());
  EXPECT_TRUE(set.contains(DraftTarget::edit("A")));
  EXPECT_FALSE(set.contains(DraftTarget::edit("B")));
}

// ---- Editors and slots --------------------------------------------------------------------

ChatEditor editor(DraftTarget target, std::optional<std::string> scope = std::nullopt) {
  // The chat id and the cursor are the same for every editor built here, so the results differ by
  // target and scope alone.
  ChatEditor e{Chat{"C"}, "M", std::move(target)};
  e.draftScope = std::move(scope);
  return e;
}

TEST(ChatEditorTest, DraftKeysFollowTargetAndScope) {
  struct Case {
    ChatEditor editor;
    std::string draftKey;
    std::string replyDraftKey;
  };
  // Reply and root targets share the composer key whatever the message; an edit has a key of its
  // own, yet its replyDraftKey still leads to the composer. An empty scope is not the same as
  // none: it gives "reply:view//edit:P", while no scope gives "edit:P".
  const std::vector<Case> cases = {
      {editor(DraftTarget::reply("M")), "composer", "composer"},
      {editor(DraftTarget::root()), "composer", "composer"},
      {editor(DraftTarget::edit("P")), "edit:P", "composer"},
      {editor(DraftTarget::reply("M"), "S"), "reply:view/S/composer", "reply:view/S/composer"},
      {editor(DraftTarget::root(), "S"), "reply:view/S/composer", "reply:view/S/composer"},
      {editor(DraftTarget::edit("P"), "S"), "reply:view/S/edit:P", "reply:view/S/composer"},
      {editor(DraftTarget::edit("P"), ""), "reply:view//edit:P", "reply:view//composer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draftKey);
    EXPECT_EQ(c.editor.draftKey(), c.draftKey);
    EXPECT_EQ(c.editor.replyDraftKey(), c.replyDraftKey);
    // An editor must always recognise the key it produces itself.
    EXPECT_TRUE(c.editor.ownsDraftSlot(c.editor.draftKey()));
  }
  EXPECT_EQ(Draft::replyKey, "composer");
}

TEST(ChatEditorTest, OwnsOnlyTheSlotsOfItsOwnScope) {
  const ChatEditor plain = editor(DraftTarget::root());
  const ChatEditor scoped = editor(DraftTarget::root(), "S");
  struct Case {
    std::string slot;
    bool plain;
    bool scoped;
  };
  // Without a scope, an editor owns "composer" as a whole word and anything that starts with
  // "edit:". With scope S it owns keys under "reply:view/S/"; the closing slash is part of the
  // match, which keeps out scope "ST" and the bare "reply:view/S".
  const std::vector<Case> cases = {
      {"composer", true, false},
      {"edit:P", true, false},
      {"edit:", true, false},
      {"composer2", false, false},
      {"Composer", false, false},
      {"reply:view/S/composer", false, true},
      {"reply:view/S/edit:P", false, true},
      {"reply:view/ST/edit:P", false, false}, // a longer scope that starts with S
      {"reply:view/S", false, false},
      {"reply:view/T/composer", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(plain.ownsDraftSlot(c.slot), c.plain);
    EXPECT_EQ(scoped.ownsDraftSlot(c.slot), c.scoped);
  }
}

TEST(ChatEditorTest, JSONHoldsTheChatMembersBesideCursorAndTarget) {
  ChatEditor e = editor(DraftTarget::edit("P"), "S");
  e.chat.title = "Trip";
  e.chat.pin = 2;
  const JSONValue json = toJSONValue(e);
  // The chat's members sit at the same level as cursor and target, not in an object of their own.
  // The scope "S" is left out, so the decoded editor has none and the caller must set it again.
  EXPECT_EQ(json, parseJSON(R"({"id":"C","title":"Trip","pin":2,"cursor":"M","target":"edit:P"})"));

  const ChatEditor decoded = decodeJSON<ChatEditor>(encodeJSON(e));
  EXPECT_EQ(decoded.chat, e.chat);
  EXPECT_EQ(decoded.cursor, "M");
  EXPECT_EQ(decoded.target, DraftTarget::edit("P"));
  EXPECT_EQ(decoded.draftScope, std::nullopt);

  ChatEditor noCursor{Chat{"C"}, std::nullopt, DraftTarget::root()};
  // A missing cursor leaves out its key instead of writing null.
  EXPECT_EQ(encodeJSON(noCursor), R"({"id":"C","title":"New chat","target":"root"})");
  EXPECT_EQ(decodeJSON<ChatEditor>(encodeJSON(noCursor)), noCursor);
}

TEST(ChatEditorTest, AnUnknownTargetFallsBackToTheCursorOrRoot) {
  // "Root" has the wrong case and is no known target. The editor then falls back to a reply to its
  // cursor "M", or to the root when there is no cursor.
  const ChatEditor withCursor =
      decodeJSON<ChatEditor>(R"({"id":"C","title":"t","cursor":"M","target":"Root"})");
  EXPECT_EQ(withCursor.target, DraftTarget::reply("M"));
  const ChatEditor without = decodeJSON<ChatEditor>(R"({"id":"C","title":"t","target":"view"})");
  EXPECT_EQ(without.target, DraftTarget::root());

  // The fallback covers unknown strings only. A target that is missing, null or a number still
  // throws, as do a missing chat id and a cursor that is not a string.
  for (const char* bad :
       {R"({"id":"C","title":"t","cursor":"M"})", R"({"id":"C","title":"t","target":7})",
        R"({"id":"C","title":"t","target":null})", R"({"title":"t","target":"root"})",
        R"({"id":"C","title":"t","cursor":3,"target":"root"})"}) {
    EXPECT_THROW(decodeJSON<ChatEditor>(bad), JSONError) << bad;
  }
}

// ---- Drafts -------------------------------------------------------------------------------

Draft draftWith(std::string text, std::optional<std::vector<std::string>> images = std::nullopt,
                std::optional<std::vector<Attachment>> files = std::nullopt) {
  // Images and files stay unset unless given, so the table can tell an absent list from an empty
  // one.
  Draft d;
  d.text = std::move(text);
  d.images = std::move(images);
  d.files = std::move(files);
  return d;
}

TEST(DraftTest, ContentAndSendableContent) {
  struct Case {
    const char* name;
    Draft draft;
    bool content;
    bool sendable;
  };
  // Any text at all is content, even blanks, but sending needs an attachment or at least one
  // character that is not a separator or line break. "  \n" alone is therefore kept but not
  // sendable, and one picture makes it so. U+200B shows nothing on screen, yet it does not count
  // as a separator.
  const std::vector<Case> cases = {
      {"empty", draftWith(""), false, false},
      {"two spaces and a line break", draftWith("  \n"), true, false},
      {"the same with a picture", draftWith("  \n", {{"IMG"}}), true, true},
      {"a file alone", draftWith("", std::nullopt, {{Attachment{"F", "a.txt"}}}), true, true},
      {"empty lists attach nothing", draftWith("", {{}}, {{}}), false, false},
      {"separators and line breaks", draftWith("\t\v\f\r\u0085\u00A0\u2028\u2029\u3000\u202F"),
       true, false},
      {"zero-width space is not a separator", draftWith("\u200B"), true, true},
      {"a letter among blanks", draftWith(" \n x \n"), true, true},
      {"an emoji", draftWith("\xF0\x9F\x98\x80"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.draft.hasContent(), c.content);
    EXPECT_EQ(c.draft.hasSendableContent(), c.sendable);
    // No recipe is selected in these drafts, so draft work comes down to content.
    EXPECT_EQ(c.draft.hasDraftWork(), c.content);
  }
}

TEST(DraftTest, ASelectedRecipeIsDraftWorkWithoutContent) {
  Draft d;
  d.recipeSelected = true;
  EXPECT_TRUE(d.hasDraftWork());
  EXPECT_FALSE(d.hasContent());
  // An explicit false counts as no draft work, just like a flag that was not set.
  d.recipeSelected = false;
  EXPECT_FALSE(d.hasDraftWork());
}

TEST(DraftTest, MinimalDraftWritesOnlyTextAndRecipe) {
  EXPECT_EQ(encodeJSON(Draft{}), R"({"text":"","recipe":)" + encodeJSON(Recipe{}) + "}");
  EXPECT_EQ(decodeJSON<Draft>(encodeJSON(Draft{})), Draft{});
}

TEST(DraftTest, EveryFieldRoundTripsAndEmptyListsStayPresent) {
  Draft full;
  full.text = "Hello \xF0\x9F\x98\x80";
  full.images = std::vector<std::string>{"I1", "I2"};
  full.files = std::vector<Attachment>{{"F", "notes.pdf", Attachment::Kind::pdf}};
  full.caret = 7;
  // Zero here and false below are real values that have to survive the round trip, though a plain
  // truth test would take them for absent.
  full.selectionLength = 0;
  full.past = std::vector<Step>{{0, "", "Hello"}, {5, "", " \xF0\x9F\x98\x80"}};
  full.future = std::vector<Step>{{6, "x", ""}};
  full.editMode = Mode::visual;
  full.recipeSelected = false;
  full.recipe.models = {"vendor/model"};
  EXPECT_EQ(decodeJSON<Draft>(encodeJSON(full)), full);

  Draft empties;
  // emplace makes a list that is present but empty. It is written as [], while the unset future
  // gets no key, and the difference must survive decoding.
  empties.images.emplace();
  empties.files.emplace();
  empties.past.emplace();
  const JSONValue json = toJSONValue(empties);
  EXPECT_EQ(*json.object()->find("images"), JSONValue(JSONArray{}));
  EXPECT_EQ(*json.object()->find("past"), JSONValue(JSONArray{}));
  EXPECT_FALSE(json.object()->contains("future"));
  const Draft decoded = decodeJSON<Draft>(encodeJSON(empties));
  EXPECT_EQ(decoded, empties);
  EXPECT_NE(decoded, Draft{});
}

TEST(DraftTest, DecodingIgnoresUnknownKeysAndRefusesMissingOrMistypedOnes) {
  const std::string recipe = encodeJSON(Recipe{});
  // The encoded recipe is spliced in because the key is required. A null caret reads as unset, and
  // the unknown key "later" is skipped along with the object inside it.
  const Draft d =
      decodeJSON<Draft>(R"({"text":"hi","caret":null,"later":{"x":1},"recipe":)" + recipe + "}");
  EXPECT_EQ(d.text, "hi");
  EXPECT_EQ(d.caret, std::nullopt);

  for (const std::string& bad : {
           // Each entry breaks one rule, from a missing text or recipe to a past step without
           // "new". A braced list needs a single element type, so the entries that are bare
           // literals must be wrapped in std::string.
           std::string(R"({"recipe":)") + recipe + "}",
           std::string(R"({"text":"hi"})"),
           R"({"text":3,"recipe":)" + recipe + "}",
           R"({"text":"","caret":"3","recipe":)" + recipe + "}",
           R"({"text":"","images":"I","recipe":)" + recipe + "}",
           R"({"text":"","editMode":"emacs","recipe":)" + recipe + "}",
           R"({"text":"","recipeSelected":1,"recipe":)" + recipe + "}",
           R"({"text":"","past":[{"at":0,"old":""}],"recipe":)" + recipe + "}",
           std::string(R"({"text":"","recipe":[]})"),
       }) {
    EXPECT_THROW(decodeJSON<Draft>(bad), JSONError) << bad;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
