/*
 * Checks the JSON document that holds a message's metadata, along with the smaller records stored
 * in it: attachments, sources, agents and usage. One helper builds a fully filled document, and a
 * list of key names drives the tests that go through the fields one at a time. Reading is tested
 * along two routes, through a parsed tree and straight from the text, and both must give the same
 * value or the same error text. The later tests cover values derived from the records, such as
 * referenced images, audio formats, host names and labels.
 */
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Model/MessageInfoText.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The order is the order in which the keys are written, and a test compares it exactly. A new
// field needs its key here and a value in everyField: an unset field is not written, so the order
// test would not notice it.
const std::vector<std::string> allKeys{
    "agent",        "created",    "started",       "firstThought", "firstOutput",
    "ended",        "retryAfter", "images",        "files",        "recipe",
    "generation",   "history",    "toolRounds",    "roundUsage",   "reasoningContentField",
    "schemaTokens", "remoteID",   "resolvedModel", "provider",     "finish",
    "reasoning",    "details",    "usage",         "titleCost",    "sources",
    "parsed"};

// Builds a tool step in which just the call id and the images vary. Passing nullopt leaves the
// images absent, which is not the same as an empty list.
ToolStep step(std::string id, std::optional<std::vector<std::string>> images) {
  ToolStep s{ToolCall{std::move(id), {"shoot", "{}"}, "function", std::nullopt},
             "S/shoot",
             std::nullopt,
             "Shoot",
             true,
             "done",
             std::nullopt};
  s.images = std::move(images);
  return s;
}

// A document with every field set, fractional dates and non-ASCII text included.
MessageInfo everyField() {
  MessageInfo info;
  info.agent = AgentSource{"codex", "/home/ann/project"};
  // Dates are seconds counted from 1 January 2001 UTC. The fractions check that digits below a
  // second survive being written as a number.
  info.created = Date{790000000.123456};
  info.started = Date{790000001.5};
  info.firstThought = Date{790000002.000001};
  info.firstOutput = Date{790000003.25};
  // A negative value lies before the reference date, here by 12.75 seconds. It also precedes the
  // start, as reading does not compare the dates with one another.
  info.ended = Date{-12.75};
  info.retryAfter = Date{790000063};
  info.images = {"P1", "P2"};
  info.files = {Attachment{"F1", "notes.txt", Attachment::Kind::text},
                Attachment{"F2", "paper.pdf", Attachment::Kind::pdf},
                Attachment{"F3", "talk.m4a", Attachment::Kind::audio}};
  info.recipe = Recipe{{"a", "b"},
                       {Instruction{"I1", "Brief", "Be brief.", true, std::nullopt}},
                       Generation{.effort = "high", .web = true},
                       Instruction::custom("Réponds en français.")};
  info.generation = Generation{
      "low", 2048, false, true, std::vector<std::string>{"S/t"}, std::vector<std::string>{"S/u"}};
  info.history = {"M1", "M2"};
  ToolRound round;
  round.text = "Looking.";
  round.calls = {step("c1", std::vector<std::string>{"T1"})};
  round.usage = Usage{.prompt_tokens = 3, .cost = 0.001};
  info.toolRounds = {round};
  info.roundUsage = Usage{.completion_tokens = 4};
  info.reasoningContentField = true;
  info.schemaTokens = 1234;
  info.remoteID = "gen-123";
  info.resolvedModel = "vendor/model-1";
  info.provider = "Vendor";
  info.finish = "stop";
  // The quotes and the tab have to be escaped in JSON, while the dash is a multi-byte character.
  info.reasoning = "First, \"quote\" and a tab\t—";
  // Detail objects are free-form, so the sample mixes text, an integer, a null and a decimal. The
  // null must come back as a member and not vanish, unlike null in a field of the document itself.
  info.details = {JSONObject{{"type", "reasoning.text"},
                             {"text", "…"},
                             {"index", 0},
                             {"signature", nullptr},
                             {"n", Decimal(0.1)}}};
  // Positional values follow the order of the JSON names: prompt, completion, total, cost, then
  // the three nested records. The cost has fifteen significant digits, so rounding it while
  // writing would break the round trip.
  info.usage = Usage{
      10, 20, 30, 0.000123456789012345, Usage::Prompt{5, 6}, Usage::Output{7}, Usage::Tools{8}};
  info.titleCost = 0.0002;
  info.sources = {Source{"https://www.example.com/a", "Example"}, Source{"https://b.org", {}}};
  info.parsed = {JSONObject{{"type", "file"}, {"file", JSONObject{{"hash", "abc"}}}}};
  return info;
}

// ---- The document ----------------------------------------------------------------------------

TEST(MessageInfoJSONTest, EmptyDocumentIsTheEmptyObject) {
  // Absent fields are omitted and not written as null.
  EXPECT_EQ(encodeJSON(MessageInfo{}), "{}");
  EXPECT_EQ(decodeJSON<MessageInfo>("{}"), MessageInfo{});
}

TEST(MessageInfoJSONTest, EveryFieldRoundTripsInFieldOrder) {
  // One document is built and kept for all comparisons, because its recipe holds a custom
  // instruction whose id is generated anew on each call.
  MessageInfo info = everyField();
  std::string json = encodeJSON(info);
  EXPECT_EQ(decodeJSON<MessageInfo>(json), info);

  std::vector<std::string> keys;
  // The tree needs a name of its own: object() points into it, and a loop over a temporary would
  // walk a destroyed value. The order check also relies on the tree keeping members as they were
  // written.
  JSONValue written = parseJSON(json);
  for (const auto& m : *written.object()) keys.push_back(m.key);
  EXPECT_EQ(keys, allKeys);
  EXPECT_NE(json.find(R"("created":790000000.123456,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("ended":-12.75,)"), std::string::npos) << json;

  // The same from a tree that stays with the caller; what the target held is replaced.
  const JSONValue tree = parseJSON(json);
  // The target starts out full and holds one extra image, so a reader that appended or merged
  // would be caught.
  MessageInfo target = info;
  target.images->push_back("stale");
  readJSON(tree, target);
  EXPECT_EQ(target, info);
  // With no keys to read, what the target held must still be cleared. Reading replaces the value
  // and does not patch it.
  readJSON(parseJSON("{}"), target);
  EXPECT_EQ(target, MessageInfo{});
}

TEST(MessageInfoJSONTest, EqualityCoversEveryField) {
  // Decoding a document that lacks one key must give something unequal: each field takes part.
  JSONValue full = parseJSON(encodeJSON(everyField()));
  for (const auto& key : allKeys) {
    JSONValue without = full;
    without.object()->erase(key);
    EXPECT_NE(decodeJSON<MessageInfo>(encodeJSON(without)), everyField()) << key;
  }
  MessageInfo nudged = everyField();
  nudged.created = nudged.created->adding(1e-6);
  EXPECT_NE(nudged, everyField()) << "dates compare exactly";
}

TEST(MessageInfoJSONTest, NullReadsAsAbsentAndUnknownKeysAreIgnored) {
  std::string json = "{";
  // Each entry ends in a comma because the two unknown members added below close the object.
  for (const auto& key : allKeys) json += "\"" + key + "\":null,";
  // Keys are matched with their case: were Created taken for created, the text value would make
  // the reading fail.
  json += R"("futureField":{"x":[1,2]},"Created":"not a date"})";
  EXPECT_EQ(decodeJSON<MessageInfo>(json), MessageInfo{});

  // Zero is a real date, namely the reference date itself, and must not be mistaken for an absent
  // one.
  MessageInfo zero = decodeJSON<MessageInfo>(R"({"created":0,"titleCost":null})");
  EXPECT_EQ(zero.created, Date{});
  // The Unix time of 1 January 2001, 00:00 UTC, which is the offset between the two ways of
  // counting.
  EXPECT_EQ(zero.created->unixSeconds(), 978307200.0);
  EXPECT_EQ(zero.titleCost, std::nullopt);
}

TEST(MessageInfoJSONTest, AnyWrongValueFailsTheWholeDocument) {
  // Nothing is converted or skipped to rescue a document: 1 is not a boolean, quoted digits are
  // not a number, and one bad element fails its list. The records inside apply their own rules
  // too, so a source without an address or a file of unknown kind fails the whole.
  for (const char* bad : {
           R"({"images":"P1"})",
           R"({"images":["P1",2]})",
           R"({"created":"2024-01-01"})",
           R"({"reasoningContentField":1})",
           R"({"schemaTokens":1.5})",
           R"({"titleCost":"0.1"})",
           R"({"recipe":{"instructions":[]}})",
           R"({"sources":[{"title":"No address"}]})",
           R"({"agent":{"cwd":"/"}})",
           R"({"files":[{"id":"F","name":"a.ogg","kind":"video"}]})",
           R"({"files":[{"id":"F","name":"a.ogg"}]})",
           R"({"details":[[]]})",
           R"({"parsed":{"type":"file"}})",
           R"({"toolRounds":[{"text":"t"}]})",
           R"({"usage":{"prompt_tokens":"5"}})",
           R"({"roundUsage":{"prompt_tokens_details":{"cached_tokens":true}}})",
           R"([])",
           R"({"created":1,})",
       }) {
    EXPECT_THROW(decodeJSON<MessageInfo>(bad), JSONError) << bad;
  }
}

TEST(MessageInfoJSONTest, FailureNamesTheNestedKey) {
  try {
    decodeJSON<MessageInfo>(R"({"created":1,"recipe":{"models":["a"]}})");
    // FAIL leaves the test at once, so a document that decodes by mistake is reported and cannot
    // pass unnoticed.
    FAIL() << "decoded";
  } catch (const JSONError& e) {
    // The path joins the outer key and the missing inner one with a dot.
    EXPECT_EQ(e.path(), "recipe.instructions");
  }
}

TEST(MessageInfoJSONTest, DetailsAreKeptVerbatim) {
  // The number 1.50 is the telling part: passed through a double it would come back as 1.5, so the
  // digits have to be kept as text or as an exact decimal.
  const char* json = R"({"details":[{"type":"reasoning.encrypted","data":"eyJ4Ijo=","format":"v1",)"
                     R"("index":0,"nested":{"n":1.50,"list":[true,null,"s"]}}]})";
  MessageInfo info = decodeJSON<MessageInfo>(json);
  // The parsed temporary lives until the end of this statement, which is long enough for the
  // pointers taken from it.
  EXPECT_EQ(JSONValue(info.details->at(0)),
            *parseJSON(json).object()->find("details")->array()->at(0).object());
  EXPECT_EQ(encodeJSON(info), json) << "keys and number digits come back as read";
}

// Most documents are read straight from the text; whatever the path, the value or the error is the
// one the tree gives.
TEST(MessageInfoJSONTest, StraightReadingMatchesTheTree) {
  const std::string every = encodeJSON(everyField());
  // Covers an escaped accented letter, an empty list, an escaped quote and a surrogate pair, where
  // two escapes together form one character.
  std::string lists = R"({"images":["P1","P\u00e9"],"history":[],"provider":"a\"b\ud83d\ude00",)";
  // A long run without escapes that ends in one checks that the part already read is kept when the
  // escape is met.
  lists += R"("reasoning":")" + std::string(5000, 'x') + R"(\n"})";
  // Each text is read along both routes. Where a key is repeated the last value counts, so created
  // given as 1 and then 2 reads as 2, and a later null clears an earlier value. A wrong value that
  // is overridden does no harm: created given as "x" and then 1 still reads.
  for (const std::string& json : std::vector<std::string>{
           R"({"created":818976969.5700719})",
           R"({"created":818976969.5774851,"usage":{"prompt_tokens":1200,"completion_tokens":400,)"
           R"("cost":0.0042}})",
           every,
           lists,
           // Every plain field, detail objects, and unknown keys at each depth.
           R"({"future":{"a":[1,{"b":null}],"c":"d"},"created":1,"started":-2.5,"ended":3e2,)"
           R"("retryAfter":0,"reasoningContentField":false,"schemaTokens":-7,"remoteID":"g",)"
           R"("resolvedModel":"m","finish":"stop","titleCost":0.1,"roundUsage":{"total_tokens":3,)"
           R"("prompt_tokens_details":{"cached_tokens":1,"cache_write_tokens":2,"x":[]},)"
           R"("completion_tokens_details":{"reasoning_tokens":4},"server_tool_use_details":)"
           R"({"web_search_requests":5},"new":{"k":1}},"z":[[],{}]})",
           // A repeated key keeps its last value, an earlier damaged one included.
           R"({"created":1,"created":2,"usage":{"cost":1},"usage":{"prompt_tokens":2}})",
           R"({"images":["a"],"images":null,"usage":{"cost":1,"cost":null}})",
           R"({"created":"x","created":1,"recipe":{"models":[]},"recipe":null})",
           // Numbers the tree reads by its own rules.
           R"({"schemaTokens":1.0,"created":-0,"titleCost":-0.0})",
           R"({"schemaTokens":1e2})",
           R"({"created":1e-400})",
           R"({"created":1e400})",
           R"({"schemaTokens":18446744073709551615})",
           R"({"schemaTokens":-9223372036854775808})",
           // Fields of the wrong type, and a structured field with its own faults.
           R"({"usage":[]})",
           R"({"usage":{"prompt_tokens":"5"}})",
           R"({"images":[null]})",
           R"({"images":[["P1"]]})",
           R"({"history":{"a":"b"}})",
           R"({"reasoningContentField":null,"finish":1})",
           R"({"files":[{"id":"F","name":"a.txt","kind":"text"}],"created":1})",
           R"({"toolRounds":[{"text":"t"}]})",
           R"({"details":[{"type":"x","unknown":{"deep":[1,2]}}],"usage":{"cost":2}})",
           // Damaged documents.
           "",
           "null",
           R"("text")",
           "[]",
           "{} x",
           R"({"created":1,"usage":{"cost")",
           "{\"provider\":\"\xff\"}",
           R"({"created":1,})",
       }) {
    std::optional<MessageInfo> tree;
    std::string treeError;
    try {
      tree.emplace();
      readJSON(parseJSON(json), *tree);
    } catch (const JSONError& e) {
      // Reading may have filled part of the value before it threw. Emptying the optional makes it
      // a plain sign of whether the tree route succeeded.
      tree.reset();
      treeError = e.what();
    }
    try {
      const MessageInfo straight = decodeMessageInfo(json);
      // This has to be the ASSERT form: it ends the test when the tree route failed, so the next
      // line does not dereference an empty optional.
      ASSERT_TRUE(tree) << json << " read, where the tree fails: " << treeError;
      EXPECT_EQ(straight, *tree) << json;
    } catch (const JSONError& e) {
      EXPECT_FALSE(tree) << json << " fails: " << e.what();
      // The message texts must match as well, so a change to the wording or path of an error has
      // to be made for both routes.
      EXPECT_EQ(e.what(), treeError) << json;
    }
  }
}

// ---- Derived values --------------------------------------------------------------------------

TEST(MessageInfoTest, ReferencedImagesFollowPromptThenToolSteps) {
  EXPECT_TRUE(MessageInfo{}.referencedImages().empty());

  MessageInfo info;
  info.images = {"p1"};
  ToolRound first, second;
  // The second step has no images and adds nothing, so it must not disturb the order of the
  // others.
  first.calls = {step("a", std::vector<std::string>{"t1"}), step("b", std::nullopt)};
  second.calls = {step("c", std::vector<std::string>{"t2", "p1"})};
  info.toolRounds = {first, second};
  // Repeats stay in: p1 is both a prompt image and a tool result. A caller that needs distinct ids
  // has to remove the duplicates itself.
  EXPECT_EQ(info.referencedImages(), (std::vector<std::string>{"p1", "t1", "t2", "p1"}));

  info.images.reset();
  EXPECT_EQ(info.referencedImages(), (std::vector<std::string>{"t1", "t2", "p1"}));
}

// ---- Attachments, sources, agents ------------------------------------------------------------

TEST(AttachmentTest, JSONFormAndKinds) {
  Attachment a{"F1", "talk.m4a", Attachment::Kind::audio};
  EXPECT_EQ(encodeJSON(a), R"({"id":"F1","name":"talk.m4a","kind":"audio"})");
  EXPECT_EQ(decodeJSON<Attachment>(R"({"kind":"pdf","name":"p.pdf","id":"F2","size":9})"),
            (Attachment{"F2", "p.pdf", Attachment::Kind::pdf}));
  // Kinds are matched by exact case, so PDF is refused where pdf is accepted.
  for (const char* bad :
       {R"({"id":"F","name":"n"})", R"({"id":"F","name":"n","kind":"PDF"})",
        R"({"id":"F","name":"n","kind":null})", R"({"name":"n","kind":"text"})"}) {
    EXPECT_THROW(decodeJSON<Attachment>(bad), JSONError) << bad;
  }
}

TEST(AttachmentTest, FormatIsTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* format;
  };
  // Only the part after the last dot of the file name counts, so archive.tar.gz gives gz. A dot
  // that starts the name, ends it or sits in a directory part gives no format. The short form aif
  // is mapped to aiff, the spelling used in the list of sounds below.
  for (const Case& c : {
           Case{"Song.MP3", "mp3"},
           Case{"memo.aif", "aiff"},
           Case{"MEMO.AIF", "aiff"},
           Case{"memo.aiff", "aiff"},
           Case{"archive.tar.gz", "gz"},
           Case{"no extension", ""},
           Case{".hidden", ""},
           Case{"trailing.", ""},
           Case{"dir.d/file", ""},
       }) {
    EXPECT_EQ((Attachment{"F", c.name, Attachment::Kind::audio}.format()), c.format) << c.name;
  }
  EXPECT_EQ(std::vector<std::string_view>(Attachment::sounds.begin(), Attachment::sounds.end()),
            (std::vector<std::string_view>{"wav", "mp3", "aiff", "aac", "ogg", "flac", "m4a"}));
}

TEST(AttachmentTest, HashingCoversEveryField) {
  std::unordered_set<Attachment> set{{"F", "a.txt", Attachment::Kind::text},
                                     {"F", "a.txt", Attachment::Kind::text},
                                     {"F", "a.txt", Attachment::Kind::pdf},
                                     {"F", "b.txt", Attachment::Kind::text},
                                     {"G", "a.txt", Attachment::Kind::text}};
  // Five entries go in and the first two are equal, so four remain. The other three each differ
  // from the first in one field: the kind, the name or the id.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.contains({"F", "a.txt", Attachment::Kind::pdf}));
}

TEST(SourceTest, HostDropsALeadingWWW) {
  struct Case {
    const char* url;
    const char* host;
  };
  for (const Case& c : {
           Case{"https://www.example.com/path?q=1", "example.com"},
           Case{"https://docs.example.com", "docs.example.com"},
           Case{"http://user@www.example.org:8080/", "example.org"},
           Case{"https://wwwexample.com/", "wwwexample.com"},
           Case{"www.not a url", "not a url"},
           Case{"not a url", "not a url"},
           Case{"mailto:someone@example.com", "mailto:someone@example.com"},
           Case{"https://ex%61mple.com/", "example.com"},
           Case{"https://[::1]:8080/", "::1"},
           Case{"file:///www.x/y", "file:///www.x/y"},
       }) {
    EXPECT_EQ((Source{c.url, std::nullopt}.host()), c.host) << c.url;
  }
}

TEST(SourceTest, JSONRequiresTheAddress) {
  EXPECT_EQ(encodeJSON(Source{"https://a.org", std::nullopt}), R"({"url":"https://a.org"})");
  // A null title reads as no title, but the address has no such fallback.
  EXPECT_EQ(decodeJSON<Source>(R"({"url":"u","title":null})"), (Source{"u", std::nullopt}));
  EXPECT_THROW(decodeJSON<Source>(R"({"title":"t"})"), JSONError);
}

TEST(AgentSourceTest, LabelAddsTheWorkingDirectory) {
  EXPECT_EQ((AgentSource{"codex", std::nullopt}.label()), "codex");
  // The separator is a middle dot with a blank on either side, and it appears only when there is a
  // directory to show.
  EXPECT_EQ((AgentSource{"codex", "/home/ann/p"}.label()), "codex · /home/ann/p");
  EXPECT_EQ(decodeJSON<AgentSource>(R"({"name":"n"})"), (AgentSource{"n", std::nullopt}));
}

// ---- Usage -----------------------------------------------------------------------------------

TEST(UsageTest, KeepsTheWireNamesAndWritesOnlyWhatIsPresent) {
  Usage onlyCost = decodeJSON<Usage>(R"({"cost":0.0123})");
  EXPECT_EQ(onlyCost, Usage{.cost = 0.0123});
  EXPECT_EQ(encodeJSON(onlyCost), R"({"cost":0.0123})");

  // A streamed usage object, with members this record does not keep.
  Usage streamed = decodeJSON<Usage>(
      R"({"prompt_tokens":194,"completion_tokens":2,"total_tokens":196,"cost":0,"is_byok":false,)"
      R"("prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},)"
      R"("completion_tokens_details":{"reasoning_tokens":0},)"
      R"("server_tool_use_details":{"web_search_requests":1}})");
  // Zeros that were sent remain present: cost is 0.0 and the cached count is 0. The cache write
  // count was not sent and stays absent, so a reader can tell none from unknown.
  EXPECT_EQ(streamed, (Usage{194, 2, 196, 0.0, Usage::Prompt{0, std::nullopt}, Usage::Output{0},
                             Usage::Tools{1}}));
  EXPECT_EQ(encodeJSON(streamed),
            R"({"prompt_tokens":194,"completion_tokens":2,"total_tokens":196,"cost":0,)"
            R"("prompt_tokens_details":{"cached_tokens":0},)"
            R"("completion_tokens_details":{"reasoning_tokens":0},)"
            R"("server_tool_use_details":{"web_search_requests":1}})");
  EXPECT_EQ(encodeJSON(Usage{}), "{}");
  // JSON has no notation for infinity, so writing fails here and does not produce a damaged
  // document.
  EXPECT_THROW(encodeJSON(Usage{.cost = std::numeric_limits<double>::infinity()}), JSONError);
}

TEST(PrettyJSONTest, SortsKeysAndLeavesSlashesAlone) {
  Source source{"https://a.org/b/c", "z/y"};
  std::string text = pretty(source);
  // The compact form writes url first, so finding title ahead of it shows that the keys were
  // sorted.
  EXPECT_LT(text.find("\"title\""), text.find("\"url\""));
  EXPECT_NE(text.find("https://a.org/b/c"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
