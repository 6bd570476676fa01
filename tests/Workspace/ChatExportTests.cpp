/*
 * Tests how a chat is exported, from choosing messages to the finished file. The first tests build
 * a ChatExport directly from a tree, a reading path and a cursor, and check its scopes, reply
 * choices, summary and file name. The later ones go through a window's exports: a panel supplies
 * the destination, the text or page is written when the scheduler runs, and the outcome appears as
 * a notice. HTML pages come from a replaceable builder whose job writes piece by piece, which lets
 * the tests watch its inputs or make it fail midway.
 */
#include "Quorl/Workspace/ChatExport.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// The model matters as much as the parent: replies to one prompt by the same model form one run,
// and an exchange starts out with one reply from each run.
Message replyBy(const std::string& id, const std::string& parent, const std::string& model,
                const std::string& text = "An answer") {
  Message reply = messageNamed(id, parent, Role::assistant, RunState::complete, text);
  reply.model = model;
  return reply;
}

// A prompt with two replies of one model (one run) and one of another, then a follow-up prompt
// under the second reply with its own reply.
Tree exchangeTree() {
  // The order of this list is the order in which the whole tree is exported. r2 is the last reply
  // of alpha's run and the only one continued, so the leaves are r1, r3 and r4.
  return Tree({messageNamed("p1", std::nullopt, Role::user, RunState::complete, "Plan a trip"),
               replyBy("r1", "p1", "vendor/alpha"), replyBy("r2", "p1", "vendor/alpha"),
               replyBy("r3", "p1", "vendor/beta"),
               messageNamed("p2", std::string("r2"), Role::user, RunState::complete, "More"),
               replyBy("r4", "p2", "vendor/alpha")});
}

// Keeps the order, so comparing ids checks the sequence of messages as well as which ones are
// there.
std::vector<std::string> ids(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(m.id);
  return out;
}

// Each id must be in the tree, since the found message is dereferenced directly.
std::vector<Message> pathOf(const Tree& tree, const std::vector<std::string>& list) {
  std::vector<Message> out;
  for (const std::string& id : list) out.push_back(*tree.find(id));
  return out;
}

TEST(ExportScopes, RawValuesAreTheTitlesAndMarkdownOffersNoTree) {
  std::vector<std::string> titles;
  // Goes through the scopes in their listed order and turns each title back into its scope, so the
  // titles must be distinct and reversible.
  for (const ExportScope scope : ExportScopes::all) {
    titles.emplace_back(ExportScopes::title(scope));
    EXPECT_EQ(ExportScopes::fromTitle(ExportScopes::title(scope)), scope);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Whole tree", "Active path", "This exchange",
                                              "Selected message"}));
  // Matching is exact: a different case, part of a title or a trailing space gives no scope.
  for (const char* other : {"", "whole tree", "Tree", "Whole tree "}) {
    EXPECT_EQ(ExportScopes::fromTitle(other), std::nullopt) << other;
  }
  EXPECT_EQ(
      ExportScopes::offered(true),
      (std::vector<ExportScope>{ExportScope::path, ExportScope::exchange, ExportScope::message}));
  EXPECT_EQ(ExportScopes::offered(false).size(), 4U);
}

TEST(ChatExportSelection, EachScopeWritesItsMessages) {
  const Tree tree = exchangeTree();
  BranchMemory remembersFirst;
  // A run is remembered under its prompt's id, the separator and the run key, and the value is the
  // reply to show. Here alpha's run shows r1 in place of r2, its last.
  remembersFirst.runs[std::string("p1") + runKeySeparator + tree.find("r1")->runKey()] = "r1";
  struct Case {
    std::string name;
    std::optional<std::string> cursor;
    std::vector<std::string> path;
    BranchMemory memory;
    // These are the expected results. The replies are all the answers to the prompt, while the
    // exchange is the prompt with one reply per run.
    std::optional<std::string> selected, prompt;
    std::vector<std::string> replies, exchange;
  };
  const std::vector<std::string> all{"p1", "r1", "r2", "r3"};
  for (const Case& c : {
           // On a reply: its prompt, and the reply each run shows (the last, or the remembered).
           Case{"reply",
                "r1",
                {"p1", "r2", "p2", "r4"},
                {},
                "r1",
                "p1",
                {"r1", "r2", "r3"},
                {"p1", "r2", "r3"}},
           Case{"remembered",
                "r3",
                {"p1", "r1"},
                remembersFirst,
                "r3",
                "p1",
                {"r1", "r2", "r3"},
                {"p1", "r1", "r3"}},
           // On a prompt: that prompt and its replies.
           Case{"prompt",
                "p1",
                {"p1", "r2"},
                {},
                "p1",
                "p1",
                {"r1", "r2", "r3"},
                {"p1", "r2", "r3"}},
           // No cursor: the end of the reading path stands in.
           Case{"path end",
                std::nullopt,
                {"p1", "r2", "p2", "r4"},
                {},
                "r4",
                "p2",
                {"r4"},
                {"p2", "r4"}},
           // Nothing at all: no selection, no prompt, nothing for the exchange.
           Case{"empty", std::nullopt, {}, {}, std::nullopt, std::nullopt, {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<Message> cursor;
    if (c.cursor) cursor = *tree.find(*c.cursor);
    // The last argument is false for an export that is not Markdown, which is why the scope starts
    // at the whole tree below.
    ChatExport chatExport("Trip", tree, pathOf(tree, c.path), cursor, c.memory, false);
    EXPECT_EQ(chatExport.selected() ? std::optional(chatExport.selected()->id) : std::nullopt,
              c.selected);
    EXPECT_EQ(chatExport.prompt() ? std::optional(chatExport.prompt()->id) : std::nullopt,
              c.prompt);
    EXPECT_EQ(ids(chatExport.replies()), c.replies);

    EXPECT_EQ(chatExport.scope().get(), ExportScope::tree);
    // The whole tree ignores both cursor and path: all six messages come out in each case.
    EXPECT_EQ(ids(chatExport.messages()),
              (std::vector<std::string>{"p1", "r1", "r2", "r3", "p2", "r4"}));
    chatExport.setScope(ExportScope::path);
    EXPECT_EQ(ids(chatExport.messages()), c.path);
    chatExport.setScope(ExportScope::exchange);
    // The cursor does not decide which reply of a run is shown. In the first case it is on r1, yet
    // the exchange holds r2, because nothing is remembered and the last reply of the run wins.
    EXPECT_EQ(ids(chatExport.messages()), c.exchange);
    chatExport.setScope(ExportScope::message);
    EXPECT_EQ(ids(chatExport.messages()),
              c.selected ? std::vector<std::string>{*c.selected} : std::vector<std::string>{});
  }
}

TEST(ChatExportSelection, CheckboxesChooseRepliesAndNotifyOnlyOnChange) {
  const Tree tree = exchangeTree();
  ChatExport chatExport("Trip", tree, {}, *tree.find("r1"), {}, true);
  // Markdown has no whole-tree scope to offer, so it starts at the active path.
  EXPECT_EQ(chatExport.scope().get(), ExportScope::path);
  int scopes = 0, choices = 0;
  ScopedConnection a = chatExport.scope().changed.connect([&](const ExportScope&) { ++scopes; });
  ScopedConnection b =
      chatExport.chosen().changed.connect([&](const std::set<std::string>&) { ++choices; });
  chatExport.setScope(ExportScope::path);
  // Repeating a value is no change. The choice already holds one reply per run, r2 and r3, and the
  // order given here does not matter in a set.
  chatExport.setChosen({"r3", "r2"});
  EXPECT_EQ(scopes + choices, 0);

  chatExport.setScope(ExportScope::exchange);
  // p1, r2 and r3 make three messages. r2 counts as the end of a branch although the tree
  // continues it with p2, because p2 is outside this exchange.
  EXPECT_EQ(chatExport.summary(), "3 messages · 2 branches · 0 images");
  chatExport.choose("r1", true);
  // r1 was ticked last but comes out in tree order, before r2.
  EXPECT_EQ(ids(chatExport.messages()), (std::vector<std::string>{"p1", "r1", "r2", "r3"}));
  // A chosen id that is no reply of the exchange never comes out.
  chatExport.choose("r4", true);
  EXPECT_EQ(chatExport.messages().size(), 4U);
  for (const char* id : {"r1", "r2", "r3", "r4"}) chatExport.choose(id, false);
  // The prompt is not up for choice and stays when every reply is unticked.
  EXPECT_EQ(ids(chatExport.messages()), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(chatExport.summary(), "1 message · 1 branch · 0 images");
  EXPECT_EQ(scopes, 1);
  // Two ticks, r1 and r4, and four unticks make six changes. Even r4 counts, though it never shows
  // in the messages.
  EXPECT_EQ(choices, 6);
}

TEST(ChatExportSummary, CountsMessagesLeavesAndPictures) {
  EXPECT_EQ(ChatExport::summary({}), "0 messages · 0 branches · 0 images");
  Message prompt = messageNamed("p", std::nullopt, Role::user);
  // Pictures are added up over the listed messages: one here and two on the reply give three.
  prompt.info.images = std::vector<std::string>{"a"};
  Message reply = replyBy("r", "p", "vendor/alpha");
  reply.info.images = std::vector<std::string>{"b", "c"};
  EXPECT_EQ(ChatExport::summary({prompt}), "1 message · 1 branch · 1 image");
  // Only the reply is a leaf here, since the prompt now has a listed child.
  EXPECT_EQ(ChatExport::summary({prompt, reply}), "2 messages · 1 branch · 3 images");
  // Leaves of the list: a message whose child is not listed still counts as one.
  EXPECT_EQ(ChatExport::summary({prompt, reply, replyBy("s", "p", "vendor/beta")}),
            "3 messages · 2 branches · 3 images");
}

TEST(ChatExportNames, SlashesBecomeDashesAndLongTitlesAreCut) {
  EXPECT_EQ(ChatExport::suggestedName("Plans/ideas", true), "Plans-ideas.md");
  EXPECT_EQ(ChatExport::suggestedName("Plans/ideas", false), "Plans-ideas.html");
  // An empty title is not replaced by a default; only the extension is left.
  EXPECT_EQ(ChatExport::suggestedName("", true), ".md");
  // The limit of 65 applies to the title alone, and the extension is added after the cut.
  EXPECT_EQ(ChatExport::suggestedName(std::string(70, 'x'), true), std::string(65, 'x') + ".md");
  // Characters, not bytes: 70 flags are cut to 65 flags.
  std::string flags;
  // One flag is a single visible character made of two code points, which take eight bytes in
  // UTF-8. Counting code points would stop after 32 and a half flags; counting characters keeps 65
  // whole ones, or 520 bytes.
  for (int i = 0; i < 70; ++i) flags += "🇫🇷";
  EXPECT_EQ(ChatExport::suggestedName(flags, false), flags.substr(0, 65 * 8) + ".html");
}

TEST(ChatExportOptions, ReplyLinesAndTheAccessoryHeight) {
  // The line drops the vendor from the model and folds runs of spaces into one.
  EXPECT_EQ(ChatExport::replyLine(replyBy("r", "p", "vendor/alpha", "Take the   night train")),
            "alpha · Take the night train");
  // An empty reply has no text to quote, so the model's name takes its place and appears twice.
  EXPECT_EQ(ChatExport::replyLine(replyBy("r", "p", "vendor/alpha", "")), "alpha · alpha");
  const Tree tree = exchangeTree();
  // The taller view belongs to a Markdown export on a prompt with three replies. The two of height
  // 100 are not Markdown: one has a single reply, the other neither a path nor a cursor to find a
  // prompt with.
  EXPECT_EQ(ChatExport("T", tree, {}, *tree.find("p1"), {}, true).accessoryHeight(), 154);
  EXPECT_EQ(ChatExport("T", tree, {}, *tree.find("r4"), {}, false).accessoryHeight(), 100);
  EXPECT_EQ(ChatExport("T", tree, {}, std::nullopt, {}, false).accessoryHeight(), 100);
}

// ---- The window's exports

std::string readAll(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExportTest : public ::testing::Test, public testing::WorkspaceFixture {
 protected:
  // The slash in the title lets the tests see where it is kept and where it is replaced. The fakes
  // are installed after start(), because the hooks belong to a window that must already exist.
  ExportTest() {
    addChat(*library, "A", "Plans/ideas");
    library->set("last", std::string("A"));
    window = start();
    testing::install(*window, &WindowHooks::filePanels,
                     std::static_pointer_cast<FilePanels>(panels));
    testing::install(*window, &WindowHooks::clipboard,
                     std::static_pointer_cast<Clipboard>(clipboard));
  }
  ChatExports& exports() { return window->exports(); }
  // Saving is finished only when the scheduler runs. Checks made before this call see the state
  // while the work is still pending.
  void run() { scheduler.runUntilIdle(); }
  std::string notice() { return window->notice().get(); }
  std::filesystem::path out(const std::string& name) { return folder.path() / name; }

  // A test queues the file that the save panel should return. An opened panel takes its answer off
  // the queue, and an empty queue acts as a cancelled panel.
  std::shared_ptr<testing::ListedPanels> panels = std::make_shared<testing::ListedPanels>();
  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
  std::shared_ptr<Workspace> window;
};

TEST_F(ExportTest, MarkdownKeepsEveryBlockKindAndNamesPicturesAndFiles) {
  Library& lib = window->store().library();
  // The length is passed explicitly because the data contains zero bytes; without it the string
  // would end at the first one.
  const std::string png = AttachmentStore(lib).store(std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
      "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63"
      "\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44"
      "\xae\x42\x60\x82",
      70));
  const std::string body =
      "# Heading\n\nText with **bold**, `code` and a [link](https://a.example).\n\n"
      "- one\n  - nested\n1. first\n\n> quoted\n\n```swift\nlet x = 1\n```\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\n$$x^2$$\n\nNote[^1].\n\n"
      "[^1]: The note.";
  Message prompt = messageNamed("q", std::nullopt, Role::user, RunState::complete, "Show me");
  prompt.info.images = std::vector<std::string>{png};
  prompt.info.files = std::vector<Attachment>{
      Attachment{.id = AttachmentStore(lib).store("notes"), .name = "notes.txt"}};
  Message reply = replyBy("a", "q", "vendor/alpha", body);
  // The export is built by hand and these messages are not in the window's chat. The attachments
  // still have to be in the window's library, where the rendering looks for them.
  const auto shared = std::make_shared<ChatExport>(
      "T", Tree({prompt, reply}), std::vector<Message>{prompt, reply}, reply, BranchMemory{}, true);
  // Goes straight to the given file, so no panel answer is needed.
  exports().saveExport(shared, out("Plans.md"), true);
  run();
  EXPECT_EQ(notice(), "Saved Plans.md");
  const std::string text = readAll(out("Plans.md"));
  // The picture is written into the text itself as base64, so the Markdown file needs no image
  // beside it. Position 0 also proves that nothing comes before the first heading.
  EXPECT_EQ(text.find("## you\n\nShow me\n\n![Image](data:image/png;base64,iVBOR"), 0U) << text;
  EXPECT_NE(text.find("Attached: notes.txt"), std::string::npos);
  // The reply's Markdown goes out as written, every block kind intact.
  EXPECT_NE(text.find("## alpha\n\n" + body), std::string::npos) << text;
}

TEST_F(ExportTest, TheCommandSuggestsANameAndWritesAPrivateFileAtomically) {
  panels->answers.push_back(out("Plans-ideas.md"));
  exports().export_(ExportKind::markdown);
  run();
  EXPECT_EQ(notice(), "Saved Plans-ideas.md");
  const std::string text = readAll(out("Plans-ideas.md"));
  // Each message gets a heading, "you" for the prompt and the short model name for the reply.
  // Blank lines separate the parts and no newline ends the file.
  EXPECT_EQ(text, "## you\n\ntext\n\n## model\n\ntext");
  struct stat info {};
  ASSERT_EQ(::stat(out("Plans-ideas.md").c_str(), &info), 0);
  // The mask keeps only the permission bits: the owner may read and write, and no one else has
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // Only the file itself: no temporary file stays beside it.
  int entries = 0;
  // Counts by the start of the name, so other entries in the folder do not matter while a leftover
  // named after the export would.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries += entry.path().filename().string().starts_with("Plans") ? 1 : 0;
  }
  EXPECT_EQ(entries, 1);

  // Cancelling the panel does nothing at all.
  window->clearNotice();
  // The first export used up the only queued answer, so this panel returns no file.
  exports().export_(ExportKind::html);
  run();
  EXPECT_EQ(notice(), "");
}

TEST_F(ExportTest, FailuresReachTheNoticeLineAndLeaveNothingHalfWritten) {
  // A picture the library lacks fails the rendering: the file already there stays as it was.
  std::filesystem::path existing = out("keep.md");
  { std::ofstream(existing) << "before"; }
  Message prompt = messageNamed("q", std::nullopt, Role::user);
  // The id is well formed in length but nothing was stored under it, so the rendering fails when
  // it looks up the picture.
  prompt.info.images = std::vector<std::string>{std::string(64, 'a')};
  auto broken = std::make_shared<ChatExport>("T", Tree({prompt}), std::vector<Message>{prompt},
                                             prompt, BranchMemory{}, true);
  exports().saveExport(broken, existing, true);
  run();
  EXPECT_NE(notice(), "");
  EXPECT_FALSE(notice().starts_with("Saved"));
  EXPECT_EQ(readAll(existing), "before");

  // A folder that does not exist: the write's own sentence.
  window->clearNotice();
  // This export comes from the window's real chat and renders without trouble, which leaves the
  // write as the only step that can fail.
  auto good = ChatExport::snapshot(*window, true);
  exports().saveExport(good, folder.path() / "missing" / "x.md", true);
  run();
  EXPECT_TRUE(notice().starts_with("Couldn’t save x.md")) << notice();
  // Saving does not create a missing folder on the way.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST_F(ExportTest, AChatWithoutMessagesAndASecondUploadAreRefused) {
  testing::openBlank(*window);
  for (const ExportKind kind : {ExportKind::markdown, ExportKind::html, ExportKind::gist}) {
    window->clearNotice();
    // An answer is queued on purpose: if a panel opened it would be taken, so a count still at one
    // shows that the refusal came first.
    panels->answers.push_back(out("never.md"));
    exports().export_(kind);
    // There is no run() before this check, so the refusal must come at once and not from scheduled
    // work.
    EXPECT_EQ(notice(), "No messages to export");
    EXPECT_EQ(panels->answers.size(), 1U);
    panels->answers.clear();
    EXPECT_EQ(window->panel().get(), std::nullopt);
  }
}

TEST_F(ExportTest, TheGistCommandOpensTheSheetUnlessAnUploadRuns) {
  exports().export_(ExportKind::gist);
  EXPECT_EQ(window->panel().get(), std::optional<std::string>("shareGist"));
  ASSERT_NE(exports().gistExport(), nullptr);
  // A gist starts with the whole tree, like an HTML export, and not with the active path.
  EXPECT_EQ(exports().gistExport()->scope().get(), ExportScope::tree);
  exports().cancelGistSheet();
  EXPECT_EQ(window->panel().get(), std::nullopt);
  // Cancelling drops the prepared export along with the panel, so no old choice is left for the
  // next sheet.
  EXPECT_EQ(exports().gistExport(), nullptr);

  // While an upload runs (the page is still being built off the main queue), a second gist is
  // refused, and saving HTML still opens its panel.
  exports().setPageBuilder([](TranscriptPageInputs) -> ChatExports::PageJob {
    // A page is made in two steps: the builder receives the inputs and returns a job, and the job
    // writes the page later.
    return [](Library&, const Paths::FileSink& write) { write("<p>page</p>"); };
  });
  exports().export_(ExportKind::gist);
  // Confirming closes the sheet and starts the upload. The scheduler is not run afterwards, so the
  // upload stays in progress for the checks that follow.
  exports().confirmGistSheet();
  EXPECT_EQ(window->panel().get(), std::nullopt);
  EXPECT_TRUE(exports().uploadingGist().get());
  EXPECT_EQ(notice(), "Uploading to Gist…");
  exports().export_(ExportKind::gist);
  EXPECT_EQ(notice(), "A Gist upload is in progress");
  EXPECT_EQ(window->panel().get(), std::nullopt);
  exports().export_(ExportKind::html);
  EXPECT_TRUE(panels->answers.empty());
}

TEST_F(ExportTest, HTMLPagesAreBuiltOnAReaderFromTheWindowsInputs) {
  std::optional<TranscriptPageInputs> seen;
  bool onReader = false;
  // The outer function records what the window hands over. The job then gets a library of its own,
  // and readOnly() tells that reader apart from the window's writable one.
  exports().setPageBuilder([&](TranscriptPageInputs inputs) -> ChatExports::PageJob {
    seen = inputs;
    return [&](Library& reader, const Paths::FileSink& write) {
      onReader = reader.readOnly();
      write("<!doctype html>");
      write("<p>page</p>");
    };
  });
  // The style is given the set of icon names and lists them in its CSS. None of it shows in the
  // expected file, because the test's job writes the whole page itself.
  exports().setPageStyle([](const Preferences&, const std::set<std::string>& icons) {
    std::string css = ":root{}";
    for (const std::string& icon : icons) css += "\n." + icon;
    return css;
  });
  panels->answers.push_back(out("Plans-ideas.html"));
  exports().export_(ExportKind::html);
  run();
  EXPECT_EQ(notice(), "Saved Plans-ideas.html");
  // The two pieces are joined in the order written, with nothing between them.
  EXPECT_EQ(readAll(out("Plans-ideas.html")), "<!doctype html><p>page</p>");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(onReader);
  EXPECT_EQ(seen->title, "Plans/ideas");
  // HTML takes the whole tree by default. It equals the path here because the chat is a single
  // line of one prompt and one reply.
  EXPECT_EQ(ids(seen->messages), (std::vector<std::string>{"A-p", "A-r"}));
  EXPECT_EQ(seen->path, (std::vector<std::string>{"A-p", "A-r"}));
  EXPECT_EQ(seen->inspector, std::optional<bool>(window->inspector().get()));
  EXPECT_EQ(seen->modelLabels.count("vendor/model"), 1U);

  // A scope without messages fails before any page is built.
  std::exception_ptr error;
  // Cleared so that a later value could come only from another call of the builder.
  seen.reset();
  auto none = std::make_shared<ChatExport>("T", Tree(), std::vector<Message>{}, std::nullopt,
                                           BranchMemory{}, false);
  none->setScope(ExportScope::message);
  // Called directly, the export reports its failure through the callback as an exception, and the
  // test turns that into the sentence a user would read.
  exports().transcriptHTML(none, true, [&](std::string, std::exception_ptr e) { error = e; });
  run();
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(error), "No messages to export");
  EXPECT_FALSE(seen);
}

TEST_F(ExportTest, APageThatFailsHalfWrittenLeavesTheFileAsItWas) {
  // The page goes to the file piece by piece; a failure after the first piece keeps the old file.
  const std::filesystem::path existing = out("keep.html");
  { std::ofstream(existing) << "before"; }
  exports().setPageBuilder([](TranscriptPageInputs) -> ChatExports::PageJob {
    return [](Library&, const Paths::FileSink& write) {
      write("<!doctype html><p>half");
      // Thrown after the first piece has been handed over, so part of the page already exists when
      // the job fails.
      throw AppError("Missing attachment 1234");
    };
  });
  // The panel returns a file that already has content, which must survive the failed export.
  panels->answers.push_back(existing);
  exports().export_(ExportKind::html);
  run();
  // The job's own error text reaches the notice unchanged.
  EXPECT_EQ(notice(), "Missing attachment 1234");
  EXPECT_EQ(readAll(existing), "before");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries += entry.path().filename().string().starts_with("keep") ? 1 : 0;
  }
  // One match means the old file alone: the half page is not left beside it under a similar name.
  EXPECT_EQ(entries, 1);
}

TEST_F(ExportTest, SaveHTMLWritesTheTranscriptPage) {
  // No page builder is set in this test, so the page comes from the one the window has by default.
  panels->answers.push_back(out("Plans-ideas.html"));
  exports().export_(ExportKind::html);
  run();
  EXPECT_EQ(notice(), "Saved Plans-ideas.html");
  const std::string page = readAll(out("Plans-ideas.html"));
  EXPECT_TRUE(page.starts_with("<!doctype html>")) << page.substr(0, 80);
  // The title inside the page keeps its slash; only the file name has it replaced by a dash.
  EXPECT_NE(page.find("<title>Plans/ideas</title>"), std::string::npos);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
