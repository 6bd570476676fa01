// The tool definitions agents read and the check of a call's arguments against them.
#include "mcp-server/ReaderTool.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// Gives the sentence of the refusal, or "(no error)" when the arguments pass, so one table can
// hold both outcomes.
std::string validation(ReaderTool tool, std::string_view arguments) {
  return messageOf([&] { ReaderTools::validate(tool, *parseJSON(arguments).object()); });
}

TEST(ReaderToolTest, ArgumentsAreCheckedAgainstThePublishedSchema) {
  struct Case {
    ReaderTool tool;
    std::string_view arguments;
    std::string_view outcome;
  };
  // Required arguments are checked first: "Missing chat" comes before any complaint about the
  // wrong focus and tools. An argument that another tool knows, such as cursor, is still unknown
  // where the tool does not define it. Numbers go by value, so 5.0 is an integer, while 2.5 and
  // true are not. The limits are tried one step outside: 51, 301 and 0. An empty list is refused
  // for chats but accepted for images.
  const Case cases[] = {
      {ReaderTool::chat, R"({"focus":3,"tools":1})", "Missing chat"},
      {ReaderTool::tagChats, R"({"chats":["a"]})", "Missing tag"},
      {ReaderTool::sendPrompt, R"({"prompt":"hi","cursor":"x/1"})", "Unknown argument cursor"},
      {ReaderTool::chatTools, R"({"cursor":"x/1"})", "Unknown argument cursor"},
      {ReaderTool::search, R"({"has_image":1})", "has_image takes true or false"},
      {ReaderTool::search, R"({"limit":true})", "limit takes an integer from 1 to 50"},
      {ReaderTool::search, R"({"limit":51})", "limit takes an integer from 1 to 50"},
      {ReaderTool::search, R"({"limit":2.5})", "limit takes an integer from 1 to 50"},
      {ReaderTool::search, R"({"limit":5.0,"has_image":false})", "(no error)"},
      {ReaderTool::search, R"({"sort":"Recent"})", "Invalid sort"},
      {ReaderTool::search, R"({"query":7})", "Invalid query"},
      {ReaderTool::tagChats, R"({"tag":"t","chats":["a"],"action":"remove"})", "(no error)"},
      {ReaderTool::tagChats, R"({"tag":"t","chats":[]})", "Invalid list for chats"},
      {ReaderTool::tagChats, R"({"tag":"t","chats":[""]})", "Invalid list for chats"},
      {ReaderTool::sendPrompt, R"({"prompt":"p","images":["a.png",3]})", "Invalid list for images"},
      {ReaderTool::sendPrompt, R"({"prompt":"p","images":[]})", "(no error)"},
      {ReaderTool::sendPrompt, R"({"prompt":"p","max_output_tokens":0})",
       "max_output_tokens takes an integer from 1 to 2147483647"},
      {ReaderTool::sendPrompt, R"({"prompt":"p","reasoning_effort":"xhigh"})", "(no error)"},
      {ReaderTool::chat, R"({"chat":"c","wait_seconds":301})",
       "wait_seconds takes an integer from 0 to 300"},
      {ReaderTool::chat, R"({"chat":"c","wait_seconds":0,"reasoning":true,"cursor":"a/1"})",
       "(no error)"},
      {ReaderTool::tags, R"({})", "(no error)"},
  };
  for (const auto& c : cases) {
    // The tool's name and the arguments are printed with a failure, since many rows share the same
    // sentence.
    EXPECT_EQ(validation(c.tool, c.arguments), c.outcome)
        << ReaderTools::name(c.tool) << " " << c.arguments;
  }
}

TEST(ReaderToolTest, DefinitionsNameEveryToolWithItsHintsAndAClosedSchema) {
  const JSONArray definitions = ReaderTools::definitions();
  ASSERT_EQ(definitions.size(), 8u);
  std::vector<std::string> names;
  for (const JSONValue& definition : definitions) {
    const JSONObject& d = *definition.object();
    const std::string name = *d.find("name")->string();
    names.push_back(name);
    // Finding a tool by its published name must lead back to the same entry of ReaderTools::all,
    // which also ties the order of the definitions to that list.
    EXPECT_EQ(ReaderTools::named(name), ReaderTools::all[names.size() - 1]);
    const JSONObject& schema = *d.find("inputSchema")->object();
    EXPECT_EQ(*schema.find("type"), JSONValue("object")) << name;
    // A closed schema tells clients what the validation enforces with "Unknown argument".
    EXPECT_EQ(*schema.find("additionalProperties"), JSONValue(false)) << name;
    const JSONObject& hints = *d.find("annotations")->object();
    // Just these two change something. A new tool that writes has to be added here, or its hint
    // will be expected to say read-only.
    const bool writes = name == "send_prompt" || name == "tag_chats";
    EXPECT_EQ(*hints.find("readOnlyHint"), JSONValue(!writes)) << name;
    // Of the tools, only send_prompt is announced as reaching beyond the library.
    EXPECT_EQ(*hints.find("openWorldHint"), JSONValue(name == "send_prompt")) << name;
    const bool noneRequired = name == "search_chats" || name == "list_models" ||
                              name == "list_chat_tools" || name == "list_tags";
    // The required list must be present even when it is empty, because it is read here without a
    // check.
    EXPECT_EQ(schema.find("required")->array()->empty(), noneRequired) << name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"search_chats", "read_chat", "read_attachment", "send_prompt",
                                      "list_models", "list_chat_tools", "list_tags", "tag_chats"}));
  // A name that is close but not exact finds nothing; there is no guessing at the tool meant.
  EXPECT_FALSE(ReaderTools::named("read_chats"));
  // A second call gives equal definitions, so clients that list the tools twice see no change.
  EXPECT_EQ(ReaderTools::definitions(), definitions);
}

TEST(ReaderToolTest, TheListingIsCompactSortedAndEscapesSlashes) {
  const std::string listing = ReaderTools::listing();
  EXPECT_EQ(listing.front(), '[');
  EXPECT_EQ(listing.back(), ']');
  // One line without breaks, so the listing can be passed on as a single line of output.
  EXPECT_EQ(listing.find('\n'), std::string::npos);
  // JSON allows a slash to be written as \/ and both forms read back alike. The link prefix
  // therefore occurs in its escaped form and not in the plain one.
  EXPECT_NE(listing.find(R"(quorl:\/\/ link)"), std::string::npos);
  EXPECT_EQ(listing.find("quorl://"), std::string::npos);
  // Keys in ascending order: annotations before description before inputSchema before name.
  const std::size_t annotations = listing.find(R"("annotations")");
  EXPECT_LT(annotations, listing.find(R"("description")"));
  EXPECT_LT(listing.find(R"("description")"), listing.find(R"("inputSchema")"));
  EXPECT_LT(listing.find(R"("inputSchema")"), listing.find(R"("name")"));
  // The keys are sorted inside nested objects too, not just at the top of a definition.
  EXPECT_LT(listing.find(R"("openWorldHint")"), listing.find(R"("readOnlyHint")"));
  // Read back, it is the definitions themselves.
  EXPECT_EQ(parseJSON(listing), JSONValue(ReaderTools::definitions()));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
