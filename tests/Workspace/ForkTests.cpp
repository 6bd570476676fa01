/*
 * Drives a real workspace window over a scratch library through its fork, copy, save, citation and
 * lightbox commands. ForkTest opens a window on chat "N" and swaps in a fake clipboard; a test
 * then issues a command and reads back the notice, the editor, the clipboard items or the files on
 * disk. Window and library share state through the store, so a test that writes chats straight to
 * the library refreshes the store's chat list before the window acts on them. File dialogs are
 * answered by RecordingPanels.
 */
#include "Quorl/Workspace/Forks.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// The explicit length is required in both picture constants: they contain zero bytes, and building
// the string from the pointer alone would stop at the first one.
const std::string forkPNG("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
                          "\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00"
                          "\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60\xf2\x3f\x00"
                          "\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
                          "\x60\x82",
                          74);
const std::string forkGIF("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00"
                          "\x00\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00"
                          "\x00\x02\x02\x44\x01\x00\x3b",
                          43);

TEST(ForkTitles, ARepeatedSuffixShowsNumberedAndOneTrailingSuffixCanBeRemoved) {
  const std::string fork(Forks::suffix);
  struct Case {
    std::string stored, shown, stripped;
  };
  // The shown title counts suffixes, while stripping takes off a single one. Three suffixes in a
  // row show as the suffix plus " 3" and strip to two suffixes; an already numbered " 12" goes
  // together with its suffix. A tail that isn't exactly the numbered form is left alone by both
  // functions.
  for (const Case& c : {
           Case{"Notes", "Notes", "Notes"},
           Case{"Notes" + fork, "Notes" + fork, "Notes"},
           Case{"Notes" + fork + fork, "Notes" + fork + " 2", "Notes" + fork},
           Case{"Notes" + fork + fork + fork, "Notes" + fork + " 3", "Notes" + fork + fork},
           Case{"Notes" + fork + " 12", "Notes" + fork + " 12", "Notes"},
           // Not the numbered form: a leading zero, no blank, no number.
           Case{"Notes" + fork + " 02", "Notes" + fork + " 02", "Notes" + fork + " 02"},
           Case{"Notes" + fork + "s", "Notes" + fork + "s", "Notes" + fork + "s"},
           Case{"Notes" + fork + " ", "Notes" + fork + " ", "Notes" + fork + " "},
       }) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(Forks::forkTitle(c.stored), c.shown);
    EXPECT_EQ(Forks::withoutForkSuffix(c.stored), c.stripped);
  }
  // Counted in bytes: the suffix " · fork" has seven characters, but the middle dot takes two
  // bytes in UTF-8.
  EXPECT_EQ(fork.size(), 8U);
}

class ForkTest : public ::testing::Test, public testing::WorkspaceFixture {
 protected:
  ForkTest() {
    addChat(*library, "N", "Notes");
    // Must be stored before start(): the window opens on this chat, and the tests fork from "N-r"
    // without opening it first.
    library->set("last", std::string("N"));
    window = start();
    testing::install(*window, &WindowHooks::clipboard,
                     std::static_pointer_cast<Clipboard>(clipboard));
  }
  std::string shownTitle() { return window->editor().get().chat.title; }
  // The chat must exist in the library; the lookup's result is dereferenced unchecked.
  void open(const std::string& chat) {
    window->opening().showChat(*ChatStore(window->store().library()).chat(chat));
  }
  // Returns the attachment's id, which messages then carry in their images or files.
  std::string store(const std::string& bytes) {
    return window->store().library().transaction(
        [&] { return AttachmentStore(window->store().library()).store(bytes); });
  }
  // The text is empty so that pictures are the message's sole content, which is what makes the
  // "Copied image" wording reachable.
  Message withPictures(std::vector<std::string> pictures) {
    Message m = messageNamed("m", std::nullopt, Role::user, RunState::complete, "");
    m.info.images = std::move(pictures);
    return m;
  }

  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
  std::shared_ptr<Workspace> window;
};

TEST_F(ForkTest, ForksTakeTheFirstFreeTitleAndAForkOfAForkStartsFromItsBase) {
  const std::string fork(Forks::suffix);
  window->forks().fork("N-r");
  EXPECT_EQ(window->notice().get(), "Forked into a new chat");
  EXPECT_EQ(shownTitle(), "Notes" + fork);
  EXPECT_TRUE(window->placeOrDefault(window->editor().get().chat.id).origin);
  // A fork takes the messages up to the chosen one: two when forking at the reply "N-r", one at
  // the prompt "N-p" below.
  EXPECT_EQ(window->tree().get().size(), 2U);
  const std::string firstFork = window->editor().get().chat.id;

  // Forking moved the window to the new chat, so it has to go back before forking "N" again.
  open("N");
  window->forks().fork("N-p");
  EXPECT_EQ(shownTitle(), "Notes" + fork + " 2");
  EXPECT_EQ(window->tree().get().size(), 1U);

  // A fork of the fork "Notes · fork 2" (at its cursor: a fork's messages are its own) starts
  // from "Notes": "fork" and 2 are taken.
  window->forks().fork();
  EXPECT_EQ(window->notice().get(), "Forked into a new chat");
  EXPECT_EQ(shownTitle(), "Notes" + fork + " 3");

  // Once no chat shows the base's fork title, a fork of a fork takes it again.
  ChatStore(window->store().library())
      .save(Chat{.id = firstFork, .title = "Renamed"}, true, TitleSource::manual);
  // The rename went straight to the library, so the store's list still has the old title. Without
  // this refresh "Notes · fork" would look taken and the next fork would be numbered, although 2
  // and 3 are the sole titles left in use.
  window->store().setChats(ChatStore(window->store().library()).chatList());
  window->forks().fork();
  EXPECT_EQ(shownTitle(), "Notes" + fork);
}

TEST_F(ForkTest, OnlyAForkShowsARepeatedSuffixAsANumber) {
  const std::string fork(Forks::suffix);
  Library& lib = window->store().library();
  ChatStore(lib).save(Chat{.id = "F", .title = "Notes" + fork + fork}, true, TitleSource::manual);
  ChatStore(lib).save(Chat{.id = "G", .title = "Notes" + fork}, true, TitleSource::manual);
  window->store().setChats(ChatStore(lib).chatList());
  // "G" is no fork and shows "Notes · fork"; "F" is one and shows "Notes · fork 2".
  window->store().setPlace("F", Place{.origin = Origin{.chat = "N", .message = "N-p"}});
  EXPECT_EQ(window->forks().titleForNewFork(), "Notes" + fork + " 3");
  // Without an origin "F" shows its doubled suffix literally, so it no longer occupies number 2
  // and that becomes the first free title.
  window->store().setPlace("F", Place{});
  EXPECT_EQ(window->forks().titleForNewFork(), "Notes" + fork + " 2");
}

TEST_F(ForkTest, NothingToForkFromSaysSoAndTheTrashForksNothing) {
  testing::openBlank(*window);
  window->forks().fork();
  EXPECT_EQ(window->notice().get(), "Select a message to fork from");

  open("N");
  // Clears the notice left by earlier steps, so the empty notice checked below belongs to the
  // refused fork.
  window->clearNotice();
  testing::moveToTrash(*window, "N");
  window->forks().fork("N-r");
  EXPECT_EQ(window->notice().get(), "");
  EXPECT_EQ(window->editor().get().chat.id, "N");
}

TEST_F(ForkTest, CopiesSayWhatTheyCopied) {
  const std::string a = store(forkPNG), b = store(forkGIF), c = store("not a picture");
  Message text = messageNamed("t", std::nullopt, Role::user, RunState::complete, "Hello");
  struct Case {
    std::vector<Message> messages;
    std::string text;
    std::string notice;
  };
  // More than one message is counted as messages, even when pictures are among them. A single
  // message counts as images when no text goes along, otherwise as a message. The image count
  // follows the message's list: c holds no picture bytes and still makes it three.
  for (const Case& k : {Case{{withPictures({a})}, "", "Copied image"},
                        Case{{withPictures({a, b, c})}, "", "Copied 3 images"},
                        Case{{withPictures({a})}, "Look", "Copied message"},
                        Case{{text}, "Hello", "Copied message"},
                        Case{{text, text}, "Hello\n\nHello", "Copied 2 messages"},
                        Case{{withPictures({a}), text}, "", "Copied 2 messages"}}) {
    SCOPED_TRACE(k.notice);
    // The text is the caller's argument, not gathered from the messages. In the last case a
    // message says "Hello", yet the empty argument leaves no text on the clipboard.
    window->forks().copyMessages(k.messages, k.text);
    EXPECT_EQ(window->notice().get(), k.notice);
  }
  // The last copy: one picture item; no caption without text.
  ASSERT_EQ(clipboard->written.size(), 1U);
  EXPECT_EQ(clipboard->data("image/png"), forkPNG);
  EXPECT_FALSE(clipboard->data(Clipboard::textType));
}

TEST_F(ForkTest, APictureGoesUnderItsOwnTypeWithAPNGFormAndTheCaptionOnTheFirstItem) {
  const std::string gif = store(forkGIF), unknown = store("not a picture");
  window->forks().copyMessages({withPictures({gif, unknown})}, "A caption");
  ASSERT_EQ(clipboard->written.size(), 2U);
  const auto& first = clipboard->written[0].data;
  // Four forms in a fixed order: the original GIF, its PNG version, the caption as plain text and
  // the caption under the app's own type. The assertion also guards the indexing below.
  ASSERT_EQ(first.size(), 4U);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>("image/gif", forkGIF)));
  EXPECT_EQ(first[1].first, "image/png");
  EXPECT_TRUE(first[1].second.starts_with("\x89PNG"));
  EXPECT_EQ(first[2], (std::pair<std::string, std::string>("text/plain", "A caption")));
  EXPECT_EQ(first[3], (std::pair<std::string, std::string>(
                          "com.tavelmorin.quorl.attachment-caption", "A caption")));
  // A picture whose type can't be told goes as PNG, as it is.
  EXPECT_EQ(clipboard->written[1].data,
            (std::vector<std::pair<std::string, std::string>>{{"image/png", "not a picture"}}));
}

TEST_F(ForkTest, AnEmptyMessageLeavesTheClipboardAndARefusalLeavesNoFiles) {
  window->forks().copyMessage(messageNamed("e", std::nullopt, Role::user, RunState::complete, ""));
  EXPECT_EQ(window->notice().get(), "No message content to copy");
  EXPECT_EQ(clipboard->writes, 0);

  Message withFile = messageNamed("f", std::nullopt, Role::user);
  withFile.info.files = std::vector<Attachment>{{.id = store("notes"), .name = "notes.txt"}};
  window->forks().copyMessage(withFile);
  const std::string url = *clipboard->data(Clipboard::fileURLType);
  ASSERT_TRUE(url.starts_with("file://"));
  const std::filesystem::path copy = url.substr(7);
  EXPECT_EQ(copy.filename(), "notes.txt");
  EXPECT_EQ(testing::readFile(copy), "notes");
  EXPECT_EQ(clipboard->data(Clipboard::captionType), "text");

  // A refused write surfaces as an exception, whose message messageOf returns.
  clipboard->refuses = true;
  EXPECT_EQ(testing::messageOf([&] { window->forks().copyMessage(withFile); }),
            "Couldn’t copy the attachments to the clipboard");
  // The refused copy's file is gone; the one on the clipboard stays.
  EXPECT_TRUE(std::filesystem::exists(copy));
  clipboard->refuses = false;
  // The next successful copy replaces the clipboard's contents, and the file exported for the
  // earlier one goes with them. Until then it has to stay, since a paste may still read it.
  window->forks().copyMessage(messageNamed("t", std::nullopt, Role::user));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(ForkTest, ALinkIsCopiedAsText) {
  window->forks().copyPublicLink(std::string("N-r"));
  EXPECT_EQ(window->notice().get(), "Copied link");
  const std::optional<ChatLink> link = ChatLink::parse(*clipboard->data(Clipboard::textType));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->message);
}

TEST_F(ForkTest, ACitationOpensWhereItsChatIsShownAndSaysWhatItCouldNotFind) {
  Library& lib = window->store().library();
  ChatStore(lib).insert(
      messageNamed("N-q", std::string("N-r"), Role::user, RunState::complete, "Tides rise twice."),
      "N");
  // "N-q" was inserted behind the window's back; reloading makes it part of the shown tree before
  // it is cited.
  window->reloading().reload();
  window->setDrawer(Drawer{.kind = Drawer::Kind::chats});
  // Offset 6 is where "rise" starts in "Tides rise twice.": five letters and a blank come before
  // it. The drawer was opened above so that its closing can be seen.
  window->opening().openCitation(
      {.chat = "N", .message = "N-q", .passage = PassageAnchor{.offset = 6, .quote = "rise"}});
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->editor().get().cursor, "N-q");
  EXPECT_EQ(window->transcriptRequest().get().matchedText, std::vector<std::string>{"rise"});
  EXPECT_TRUE(window->transcriptRequest().get().passage);
  EXPECT_EQ(window->notice().get(), "");

  // A quote that can't be found still opens the turn; only the notice tells the difference.
  window->opening().openCitation({.chat = "N",
                                  .message = "N-q",
                                  .passage = PassageAnchor{.offset = 0, .quote = "gone words"}});
  EXPECT_EQ(window->notice().get(),
            "Opened the turn. The cited text could not be located in its displayed Markdown.");
  window->opening().openCitation({.chat = "N", .message = "nowhere"});
  EXPECT_EQ(window->notice().get(), "That message is no longer in this chat");
  window->opening().openCitation({.chat = "nowhere"});
  EXPECT_EQ(window->notice().get(), "That chat is no longer in the library");

  // A chat another window shows comes up there.
  addChat(lib, "O", "Other");
  window->store().setChats(ChatStore(lib).chatList());
  // Once a second window shows "O", a citation opened from the first one picks the turn over there
  // and leaves the first on "N".
  auto other = Workspace::further(*window, std::string("O"));
  window->opening().openCitation({.chat = "O", .message = "O-r"});
  EXPECT_EQ(window->editor().get().chat.id, "N");
  EXPECT_EQ(other->navigation().pickedTurn().get(), "O-r");
}

// Stands in for the system's dialogs. An unset answer acts as a cancelled dialog; a path acts as
// the confirmed destination. Requests are recorded either way, as type and suggested name.
class RecordingPanels final : public FilePanels {
 public:
  std::optional<std::filesystem::path> chooseFile(std::string_view) override { return {}; }
  std::optional<std::filesystem::path> chooseDestination(std::string_view type,
                                                         std::string_view name) override {
    asked.emplace_back(type, name);
    return answer;
  }
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<std::filesystem::path> answer;
};

TEST_F(ForkTest, SavingAsksWhereUnderTheTypesNameAndWritesOnlyWhenConfirmed) {
  // The window gets just a weak pointer, so this local has to keep the panels alive for the whole
  // test.
  auto panels = std::make_shared<RecordingPanels>();
  testing::install(*window, &WindowHooks::filePanels, std::weak_ptr<FilePanels>(panels));
  const std::string unknown = store("not a picture"), gif = store(forkGIF);
  window->forks().saveImage(unknown);
  window->forks().saveImage(gif);
  EXPECT_EQ(panels->asked, (std::vector<std::pair<std::string, std::string>>{
                               {"png", "Image.png"}, {"gif", "Image.gif"}}));
  // The answer is still unset here: a cancelled dialog must not claim that anything was saved.
  EXPECT_EQ(window->notice().get(), "");

  panels->answer = folder / "saved.gif";
  window->forks().saveImage(gif);
  EXPECT_EQ(testing::readFile(folder / "saved.gif"), forkGIF);
  EXPECT_EQ(window->notice().get(), "Image saved");

  // Differs from the suggested "notes.txt" to show that the file is written to the path the dialog
  // returned.
  panels->answer = folder / "kept.txt";
  window->forks().saveAttachment(store("notes"), "notes.txt");
  EXPECT_EQ(panels->asked.back(), (std::pair<std::string, std::string>{"txt", "notes.txt"}));
  EXPECT_EQ(testing::readFile(folder / "kept.txt"), "notes");
  EXPECT_EQ(window->notice().get(), "File saved");
}

TEST_F(ForkTest, ClosingTheLightboxGivesTheComposerTheFocus) {
  const auto focus = window->focusTicket().get();
  window->forks().closeLightbox();
  // With no lightbox open, closing must not pull the focus to the composer. Once one was open, the
  // ticket rises by exactly one.
  EXPECT_EQ(window->focusTicket().get(), focus);
  window->setLightbox(PicturePreview{.pictures = {"p"}});
  window->forks().closeLightbox();
  EXPECT_FALSE(window->lightbox().get());
  EXPECT_EQ(window->focusTicket().get(), focus + 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
