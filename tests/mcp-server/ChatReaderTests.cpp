// A chat tree as read_chat's pages: whole, as an outline, or around a picked turn.
#include "mcp-server/ChatReader.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;

// Both builders pin the ID and parent, so a test can write out the expected page text in full. A
// null parent makes the prompt a root.
Message prompt(std::string id, std::optional<std::string> parent, std::string text = "text") {
  return messageNamed(std::move(id), std::move(parent), Role::user, RunState::complete,
                      std::move(text));
}
// The model is set on every reply because both the page attributes and the run numbering depend on
// it. Replies left at the default count as retries of one model.
Message reply(std::string id, std::string parent, std::string text = "text",
              std::string model = "vendor/model") {
  Message m = messageNamed(std::move(id), std::move(parent), Role::assistant, RunState::complete,
                           std::move(text));
  m.model = std::move(model);
  return m;
}

ChatReader reader(std::vector<Message> messages, std::string title = "T") {
  ChatReader r;
  r.title = std::move(title);
  r.link = ChatLink{.chat = "C"};
  r.tree = Tree(std::move(messages));
  return r;
}

// A form feed follows each page, so a comparison of the joined text also checks where pages end.
// One page gives exactly one trailing form feed.
std::string joined(const std::vector<std::string>& pages) {
  std::string all;
  for (const auto& page : pages) all += page + "\f";
  return all;
}

TEST(ChatReaderTest, SmallChatsAreReadWholeWithTheirAttributes) {
  // No text and no reasoning yet, so the expected block has an empty body and the phase
  // "starting". The quotes in the instruction name must come out escaped inside the attribute.
  Message streaming = reply("R2", "P", "");
  streaming.state = RunState::streaming;
  streaming.instruction = Instruction{.id = "i", .name = "Terse \"mode\""};
  Message answered = reply("R", "P", "world");
  // Times are in seconds and come out as milliseconds counted from the start: 101.5 - 100 gives
  // elapsed_ms 1500, and 100.25 - 100 gives first_output_ms 250.
  answered.info.started = Date{100};
  answered.info.firstOutput = Date{100.25};
  answered.info.ended = Date{101.5};
  answered.info.usage = Usage{.prompt_tokens = 12, .completion_tokens = 30};
  answered.info.usage->completion_tokens_details = Usage::Output{.reasoning_tokens = 4};
  Message asked = prompt("P", std::nullopt, "hello <b>");
  asked.info.agent = AgentSource{"Coder", "/work/a"};
  asked.info.images = std::vector<std::string>{"abc"};
  asked.info.files = std::vector<Attachment>{{"def", "notes.pdf", Attachment::Kind::pdf}};

  // The title holds an ampersand, quotes and a newline. The newline becomes &#10;, which keeps the
  // heading on one line, while the body's "hello <b>" stays as it was written.
  const auto pages = reader({asked, answered, streaming}, "A & \"B\"\nC").read(std::nullopt);
  EXPECT_EQ(joined(pages),
            "# A &amp; &quot;B&quot;&#10;C · <quorl://chat/C>\n\n"
            "<quorl-message id=\"P\" role=\"user\" client=\"Coder\" cwd=\"/work/a\">\n"
            "hello <b>\n\n- Picture · `abc`\n- notes.pdf (pdf) · `def`\n</quorl-message>\n\n"
            "<quorl-message id=\"R\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" "
            "elapsed_ms=\"1500\" first_output_ms=\"250\" input_tokens=\"12\" "
            "output_tokens=\"30\" reasoning_tokens=\"4\">\nworld\n</quorl-message>\n\n"
            "<quorl-message id=\"R2\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" "
            "instruction=\"Terse &quot;mode&quot;\" state=\"streaming\" phase=\"starting\">\n\n"
            "</quorl-message>\f");
  // An empty chat still gives one page, the bare heading with no blank lines after it.
  EXPECT_EQ(reader({}).read(std::nullopt), std::vector<std::string>{"# T · <quorl://chat/C>"});
}

// Text outranks reasoning: once any answer text exists the phase is "writing", even though the
// reasoning is still there.
TEST(ChatReaderTest, TheStreamingPhaseFollowsWhatHasArrived) {
  struct Case {
    std::string text;
    std::optional<std::string> reasoning;
    std::string phase;
  };
  const Case cases[] = {
      {"", std::nullopt, "starting"},
      {"", std::string("thinking"), "reasoning"},
      {"answer", std::string("thinking"), "writing"},
  };
  for (const auto& c : cases) {
    Message r = reply("R", "P", c.text);
    r.state = RunState::streaming;
    r.info.reasoning = c.reasoning;
    ChatReader chat = reader({prompt("P", std::nullopt), r});
    // Index 1 is the reply, since the prompt was passed first. The entry is built from the node
    // alone, as the phase depends on nothing around it.
    EXPECT_NE(chat.attributes({&chat.tree[1]}, false).find("phase=\"" + c.phase + "\""),
              std::string::npos)
        << c.text;
  }
}

// Runs are counted among siblings with the same model. A and B share one, so they are 1 of 2 and 2
// of 2, while X is alone with its model and gets 1 of 1.
TEST(ChatReaderTest, RetriesOfOneModelCarryTheirPlaceInTheRun) {
  ChatReader chat = reader({prompt("P", std::nullopt), reply("A", "P"), reply("B", "P"),
                            reply("X", "P", "text", "other/model")});
  std::vector<std::string> runs;
  for (const auto& entry : chat.entries(chat.tree.children("P"), 0)) {
    runs.push_back(entry.node->id + " " + std::to_string(entry.run) + "/" +
                   std::to_string(entry.total));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"A 1/2", "B 2/2", "X 1/1"}));
  const std::string all = joined(chat.read(std::nullopt));
  EXPECT_NE(all.find("id=\"B\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" run=\"2 "
                     "of 2\">"),
            std::string::npos);
  // The closing bracket right after the model is the check here: a run of one gets no run
  // attribute at all.
  EXPECT_NE(all.find("id=\"X\" parent=\"P\" role=\"assistant\" model=\"other/model\">"),
            std::string::npos);
}

TEST(ChatReaderTest, TheBlockTagAvoidsEveryNameTheBodiesUse) {
  struct Case {
    std::vector<std::string> bodies;
    std::string tag;
  };
  // A name counts as used only as an opening or closing tag, so longer names such as
  // quorl-messages and the bare word without a bracket leave the plain tag free. With the plain
  // name and -1 both taken, the next choice is -2.
  const Case cases[] = {
      {{"plain"}, "quorl-message"},
      {{"a <quorl-message id=1> b"}, "quorl-message-1"},
      {{"<quorl-message>", "x </quorl-message-1>"}, "quorl-message-2"},
      {{"<quorl-message-x> <quorl-messages> quorl-message"}, "quorl-message"},
      {{"</quorl-message/>"}, "quorl-message-1"},
      // A name at the very end of a body becomes a tag once the closing line follows it.
      {{"ends with <quorl-message"}, "quorl-message-1"},
      {{"<quorl-message-1\n<quorl-message"}, "quorl-message-2"},
  };
  for (const auto& c : cases) {
    std::vector<Message> messages{prompt("P", std::nullopt)};
    // Each body goes into its own reply, so the second row shows that names are gathered over the
    // whole chat and not per message.
    for (std::size_t i = 0; i < c.bodies.size(); ++i)
      messages.push_back(reply("R" + std::to_string(i), "P", c.bodies[i]));
    EXPECT_EQ(reader(messages).messageTag(), c.tag) << c.bodies.front();
  }
}

// The tag scan looks past texts without "<", so a name that reaches a body some other way must
// still be seen: through a part the reading's flags add, a file or a source, or only in the brief
// opening, which drops the grave accents of the full text.
TEST(ChatReaderTest, TheBlockTagSeesNamesOutsideTheText) {
  struct Case {
    const char* label;
    std::function<void(Message&)> edit;
    bool reasoning;
    bool tools;
    std::string tag;
  };
  // The edits capture this string by reference and run in the loop below, so it must stay in scope
  // until the loop ends.
  const std::string name = "<quorl-message>";
  // Reasoning and tool results appear twice, with their flag on and off. With the flag off the
  // same content is not part of the page, so it must not change the tag. In the last row the name
  // only forms once the grave accent is dropped.
  const Case cases[] = {
      {"reasoning shown", [&](Message& m) { m.info.reasoning = name; }, true, false,
       "quorl-message-1"},
      {"reasoning not shown", [&](Message& m) { m.info.reasoning = name; }, false, false,
       "quorl-message"},
      {"tool result",
       [&](Message& m) {
         m.info.toolRounds = std::vector<ToolRound>{
             ToolRound{.calls = {ToolStep{.label = "Read", .dispatched = true, .result = name}}}};
       },
       false, true, "quorl-message-1"},
      {"tool result not shown",
       [&](Message& m) {
         m.info.toolRounds = std::vector<ToolRound>{
             ToolRound{.calls = {ToolStep{.label = "Read", .dispatched = true, .result = name}}}};
       },
       false, false, "quorl-message"},
      {"source title",
       [&](Message& m) {
         m.info.sources = std::vector<Source>{Source{.url = "https://a.example", .title = name}};
       },
       false, false, "quorl-message-1"},
      {"file name",
       [&](Message& m) {
         m.info.files = std::vector<Attachment>{{"f", name, Attachment::Kind::text}};
       },
       false, false, "quorl-message-1"},
      {"error", [&](Message& m) { m.error = name; }, false, false, "quorl-message-1"},
      {"opening only", [&](Message& m) { m.text = "<quorl-`message> in code"; }, false, false,
       "quorl-message-1"},
  };
  for (const auto& c : cases) {
    Message r = reply("R", "P", "plain");
    c.edit(r);
    ChatReader chat = reader({prompt("P", std::nullopt), r});
    // The flags must be set before messageTag is called, because they decide which parts of a
    // message it scans.
    chat.reasoning = c.reasoning;
    chat.tools = c.tools;
    EXPECT_EQ(chat.messageTag(), c.tag) << c.label;
  }
}

TEST(ChatReaderTest, ALargeChatBecomesAnOutlineButASingleExchangeStaysWhole) {
  // Three replies of 12,000 characters make about 36,000, enough to need a second page. With one
  // prompt the chat is still a single exchange, so it is split over pages and not shortened.
  const std::string big(12000, 'w');
  std::vector<Message> exchange{prompt("P", std::nullopt, "question"), reply("A", "P", big),
                                reply("B", "P", big), reply("D", "P", big)};
  const auto whole = reader(exchange).read(std::nullopt);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(joined(whole).find("view=\"opening\""), std::string::npos);

  // A second prompt, placed under A, makes this more than one exchange. The same large replies now
  // lead to an outline.
  exchange.push_back(prompt("F", "A", "follow **up** please"));
  const auto outline = reader(exchange).read(std::nullopt);
  ASSERT_EQ(outline.size(), 1u);
  // The order is depth first: F follows its parent A before the siblings B and D, although it was
  // added last. Openings drop the emphasis marks from "follow **up** please", and a long text is
  // cut to 44 characters and an ellipsis.
  EXPECT_EQ(
      outline[0],
      "# T · <quorl://chat/C>\n\n**Outline** · Pass a message ID as focus to read that "
      "turn.\n\n"
      "<quorl-message id=\"P\" role=\"user\" view=\"opening\">\nquestion\n</quorl-message>\n\n"
      "<quorl-message id=\"A\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" "
      "run=\"1 of 3\" view=\"opening\">\n" +
          std::string(44, 'w') +
          "…\n</quorl-message>\n\n"
          "<quorl-message id=\"F\" parent=\"A\" role=\"user\" view=\"opening\">\nfollow up "
          "please\n</quorl-message>\n\n"
          "<quorl-message id=\"B\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" "
          "run=\"2 of 3\" view=\"opening\">\n" +
          std::string(44, 'w') +
          "…\n</quorl-message>\n\n"
          "<quorl-message id=\"D\" parent=\"P\" role=\"assistant\" model=\"vendor/model\" "
          "run=\"3 of 3\" view=\"opening\">\n" +
          std::string(44, 'w') + "…\n</quorl-message>");
}

// The tree has a side branch (S1), a retry (R2b) and turns below the follow-up (P3, then R3), so a
// reading that takes in too much shows up as an extra block. Each test gets a new fixture, so
// changes to the chat do not carry over.
class FocusTest : public ::testing::Test {
 protected:
  // P1 ─ R1 ─ P2 ─ R2a ─ P3
  //    └ S1      └ R2b
  ChatReader chat = reader({prompt("P1", std::nullopt, "first"), reply("R1", "P1", "one"),
                            reply("S1", "P1", "side", "other/model"), prompt("P2", "R1", "second"),
                            reply("R2a", "P2", "two a"), reply("R2b", "P2", "two b"),
                            prompt("P3", "R2a", "third"), reply("R3", "P3", "three")});

  // The blocks of a reading as "id view" in order, and the headings between them.
  std::vector<std::string> blocks(const std::string& focus) {
    std::vector<std::string> seen;
    const std::string page = joined(chat.read(focus));
    // Every block or heading of interest follows a blank line, so the scan jumps from one to the
    // next. The title opens the page with no blank line before it and is therefore not reported.
    for (std::size_t at = page.find("\n\n"); at != std::string::npos;
         at = page.find("\n\n", at + 2)) {
      const std::string_view rest = std::string_view(page).substr(at + 2);
      if (rest.starts_with("**") || rest.starts_with("Picked")) {
        seen.push_back(std::string(rest.substr(0, rest.find('\n'))));
      } else if (rest.starts_with("<quorl-message id=\"")) {
        // The prefix up to and including the opening quote is 19 characters long, so the ID starts
        // there and runs to the next quote.
        const std::string_view id = rest.substr(19, rest.find('"', 19) - 19);
        // Only the opening tag is searched, up to its closing bracket, so "view=" in a body cannot
        // make a full block look brief.
        const bool brief = rest.substr(0, rest.find('>')).find("view=") != std::string::npos;
        seen.push_back(std::string(id) + (brief ? " brief" : " full"));
      }
    }
    return seen;
  }
};

// S1 is missing because it is not an ancestor, and R3 because follow-ups go no deeper than the
// next prompt. The path lists ancestors from the root down and leaves out P2, already shown in
// full.
TEST_F(FocusTest, AFocusedReplyComesWithItsPromptFollowUpsSiblingsAndPath) {
  EXPECT_EQ(blocks("R2a"),
            (std::vector<std::string>{"Picked turn · <quorl://chat/C/message/R2a>", "R2a full",
                                      "P2 full", "P3 brief", "R2b brief",
                                      "**Path to this exchange**", "P1 brief", "R1 brief"}));
}

// Each follow-up comes right after the reply it belongs to, so P3 stands between R2a and R2b.
TEST_F(FocusTest, AFocusedPromptComesWithItsRepliesAndTheirFollowUpsBrief) {
  EXPECT_EQ(blocks("P2"),
            (std::vector<std::string>{"Picked turn · <quorl://chat/C/message/P2>", "P2 full",
                                      "R2a full", "P3 brief", "R2b full",
                                      "**Path to this exchange**", "P1 brief", "R1 brief"}));
  // P1 is a root and has no ancestors, so the path heading is left out as well.
  EXPECT_EQ(blocks("P1"), (std::vector<std::string>{"Picked turn · <quorl://chat/C/message/P1>",
                                                    "P1 full", "R1 full", "P2 brief", "S1 full"}));
  // A focus that is not in the tree raises an error with this message and does not fall back to
  // the whole chat.
  EXPECT_EQ(messageOf([&] { chat.read(std::string("gone")); }),
            "That message is no longer in this chat");
}

TEST_F(FocusTest, ShortLinkChatsShowTurnNumbers) {
  chat.link = ChatLink{.chat = "h", .isShort = true};
  // The first element spells out std::pair so that the type of the list can be deduced and the
  // others can be plain braces. R2a, R2b, P3 and R3 get no number on purpose of the last check.
  for (const auto& [turn, number] : {std::pair{"P1", "1"}, {"R1", "2"}, {"S1", "3"}, {"P2", "4"}})
    chat.setNumber(turn, number);
  const std::string page = joined(chat.read(std::string("P2")));
  // The number replaces the ID in the link, in the id attribute and in the parent attribute: P2 is
  // 4 and its parent R1 is 2.
  EXPECT_TRUE(page.starts_with("# T · <quorl://c/h>\n\nPicked turn · <quorl://c/h/4>\n\n"
                               "<quorl-message id=\"4\" parent=\"2\" role=\"user\">"))
      << page;
  // R2a has no number and keeps its ID, while its parent P2 is still written as 4. Both forms can
  // stand in one block.
  EXPECT_NE(page.find("<quorl-message id=\"R2a\" parent=\"4\""), std::string::npos);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
