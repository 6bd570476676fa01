/*
 * Follows dictation from microphone to draft: a take is recorded, uploaded to a local
 * transcription server, and its text placed at the caret. The first test covers the placement
 * rules alone, as a pure function of draft, selection and transcript. The others drive a window
 * through toggles, which start a recording, send it off, or cancel a transcription, depending on
 * the current state. Scheduler work is run by hand, so a test can change chats or cancel while the
 * answer is still outstanding.
 */
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Shell/ChatWindows.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/TranscriptPlacement.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/TranscriptionServer.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Kind = VoiceState::Kind;

// Positions count UTF-16 units, so the caret after "a" and one emoji is 3. The resulting caret
// sits right behind the transcript, before a blank added after it: "abcd" at 2 becomes "ab X cd"
// with the caret at 4. Positions outside the draft are clamped, as 40 in "ab" acts as 2 and -3 as
// 0.
TEST(TranscriptPlacement, GoesAtTheCaretWithTheBlanksItsNeighboursNeed) {
  struct Case {
    const char* name;
    std::string draft;
    DraftSelection selection;
    std::string transcript;
    std::string after;
    std::size_t caret;
  };
  // A block cursor covers a character, and the text goes behind that character: caret 1 in "ab cd"
  // inserts at 2. On a line feed it goes before it, so the text stays on that line. The thumb with
  // its skin tone is one character of 4 units, which puts the caret at 4 + 1 blank + 1 = 6. With a
  // selection the block makes no difference, and the selected text is replaced.
  const std::vector<Case> cases = {
      {"an empty draft", "", {.caret = 0}, "hello", "hello", 5},
      {"between two words", "ab cd", {.caret = 2}, "X", "ab X cd", 4},
      {"inside a word", "abcd", {.caret = 2}, "X", "ab X cd", 4},
      {"before a full stop", "ab.", {.caret = 2}, "X", "ab X.", 4},
      {"before a comma", "ab, cd", {.caret = 2}, "X", "ab X, cd", 4},
      {"after a blank", "ab ", {.caret = 3}, "X", "ab X", 4},
      {"after a line break", "ab\ncd", {.caret = 3}, "X", "ab\nX cd", 4},
      {"no caret: at the end", "ab", {}, "X", "ab X", 4},
      {"a caret beyond the end", "ab", {.caret = 40}, "X", "ab X", 4},
      {"a caret before the start", "ab", {.caret = -3}, "X", "X ab", 1},
      {"a selection is replaced",
       "one two three",
       {.caret = 4, .length = 3},
       "X",
       "one X three",
       5},
      {"a selection beyond the end", "one two", {.caret = 4, .length = 99}, "X", "one X", 5},
      {"a negative selection", "ab cd", {.caret = 3, .length = -2}, "X", "ab X cd", 4},
      {"the transcript is trimmed", "ab", {.caret = 2}, "\n  X y \t\n", "ab X y", 6},
      {"an emoji before", "a\U0001F600", {.caret = 3}, "X", "a\U0001F600 X", 5},
      {"an emoji after", "\U0001F600a", {.caret = 0}, "X", "X \U0001F600a", 1},
      {"block cursor on a word's last letter",
       "ab cd",
       {.caret = 1, .blockCursor = true},
       "X",
       "ab X cd",
       4},
      {"block cursor on a line feed",
       "ab\n\ncd",
       {.caret = 3, .blockCursor = true},
       "X",
       "ab\nX\ncd",
       4},
      {"block cursor on an emoji",
       "\U0001F44D\U0001F3FD.",
       {.caret = 0, .blockCursor = true},
       "X",
       "\U0001F44D\U0001F3FD X.",
       6},
      {"block cursor at the end", "ab", {.caret = 2, .blockCursor = true}, "X", "ab X", 4},
      {"block cursor over a selection",
       "abc",
       {.caret = 1, .length = 1, .blockCursor = true},
       "X",
       "a X c",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TranscriptPlacement> placement =
        placeTranscript(c.draft, c.selection, c.transcript);
    ASSERT_TRUE(placement);
    // The range is in UTF-16 units, so the replacement is made in a UTF-16 copy; applying it to
    // the UTF-8 string would cut at the wrong place after an emoji.
    std::u16string text = utf16(c.draft);
    text.replace(placement->range.location, placement->range.length, utf16(placement->replacement));
    EXPECT_EQ(utf8(text), c.after);
    EXPECT_EQ(placement->caret, c.caret);
  }
  // U+2028, the line separator, counts as blank too, so nothing is left after trimming and there
  // is no placement.
  EXPECT_FALSE(placeTranscript("ab", {.caret = 1}, " \n\u2028\t "));
}

// Opened as binary so the bytes can be compared exactly with what was uploaded.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A window whose microphone plays the spoken fixture and whose service transcribes on a local
// server; the first window shows chat "A".
class DictationTest : public ::testing::Test {
 protected:
  static constexpr const char* heard = "Summarise the meeting notes, please.";

  // The service and the microphone source are set here because the window is started later, in
  // open(). The members below are built in order, since the router needs both server and fixture,
  // and window comes last so that it is destroyed before the things it uses.
  DictationTest() {
    fixture.service = router.get();
    fixture.microphones = [this] { return microphone; };
    server.transcribe(heard);
  }
  void open(std::shared_ptr<Workspace> shown) {
    window = std::move(shown);
    testing::install(*window, &WindowHooks::clipboard,
                     std::static_pointer_cast<Clipboard>(clipboard));
  }
  // Sets text and caret in one draft change and clears the selection, so the transcript is
  // inserted and replaces nothing.
  void type(std::string text, std::int64_t caret) {
    Draft next = window->draft().get();
    next.text = std::move(text);
    next.caret = caret;
    next.selectionLength = 0;
    window->setDraft(std::move(next));
  }
  // What a toggle does depends on the state: idle begins a take, recording ends it and starts the
  // transcription, transcribing cancels. The scheduler is then run so the state has settled before
  // it is checked.
  void toggle() {
    window->dictation().toggleVoiceInput();
    fixture.scheduler.runUntilIdle();
  }
  // Until the transcription's answer was handled.
  void settle() {
    while (kind() == Kind::transcribing) {
      // The answer arrives from a real local server, so this waits for work to appear. The limit
      // turns a missing answer into a failure instead of an endless loop.
      ASSERT_TRUE(fixture.scheduler.waitForWork(10s));
      fixture.scheduler.runUntilIdle();
    }
  }
  // An ASSERT in a helper leaves only the helper, so a test that calls this goes on after a failed
  // step.
  void dictate() {
    toggle();
    ASSERT_EQ(kind(), Kind::recording);
    toggle();
    ASSERT_EQ(kind(), Kind::transcribing);
    settle();
  }
  Kind kind() const { return window->dictation().voiceInput().state.get().kind; }
  const std::string& notice() const { return window->notice().get(); }

  testing::TranscriptionServer server;
  testing::WorkspaceFixture fixture;
  std::unique_ptr<OpenRouter> router = server.client(fixture.scheduler, fixture.http);
  std::shared_ptr<FileMicrophone> microphone =
      std::make_shared<FileMicrophone>(fixture.scheduler, QUORL_DICTATION_WAV);
  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
  std::shared_ptr<Workspace> window;
};

TEST_F(DictationTest, ASpokenTakeIsTranscribedIntoTheDraftAtTheCaretAsOneSavedStep) {
  open(fixture.startOnOneChat());
  type("Hello world", 6);
  dictate();

  const std::string expected = std::string("Hello ") + heard + " world";
  EXPECT_EQ(window->draft().get().text, expected);
  // The blank at index 5 already separates "Hello", so the transcript starts at 6 without one of
  // its own. The blank before "world" is added behind the caret and does not count.
  EXPECT_EQ(window->draft().get().caret, 6 + std::string(heard).size());
  EXPECT_EQ(window->draft().get().selectionLength, 0);
  EXPECT_EQ(notice(), "");
  // The transcript skips the delayed save that typing goes through, so the library must hold it
  // without the scheduler being run again.
  EXPECT_FALSE(window->draftSaving().draftSavePending()) << "saved at once";
  EXPECT_EQ(testing::storedText(window->store().library(), "A"), expected);

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].model, window->store().prefs().get().voiceModel);
  EXPECT_EQ(uploads[0].format, "wav");
  EXPECT_EQ(uploads[0].audio, fileBytes(QUORL_DICTATION_WAV));

  // Passing false steps back in the history. One step has to bring back the typed text whole.
  window->draftText().stepDraftHistory(false);
  EXPECT_EQ(window->draft().get().text, "Hello world") << "one undo step";
}

TEST_F(DictationTest, EveryFailureReachesTheNoticeLineAndLeavesTheDraftAlone) {
  open(fixture.startOnOneChat());
  type("Keep me", 4);

  server.answer(500, R"({"error":{"message":"Upstream is down","code":500}})");
  dictate();
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_TRUE(notice().starts_with("Transcription failed: ")) << notice();
  EXPECT_NE(notice().find("Upstream is down"), std::string::npos) << notice();

  // A transcription that succeeds but holds only blanks is told as no speech, and must not add an
  // empty undo step to the draft.
  server.transcribe(" \n \t");
  dictate();
  EXPECT_EQ(notice(), Dictation::noSpeech);
  EXPECT_EQ(window->draft().get().text, "Keep me");
  EXPECT_EQ(window->draft().get().past, std::nullopt) << "no undo step";
}

TEST_F(DictationTest, WithoutAKeyOrAMicrophoneNothingRecords) {
  std::unique_ptr<OpenRouter> keyless = server.client(fixture.scheduler, fixture.http, "");
  fixture.service = keyless.get();
  fixture.microphones = nullptr;
  open(fixture.startOnOneChat());
  toggle();
  EXPECT_EQ(kind(), Kind::idle);
  // No microphone is available here either, yet the notice names the key, so the key is checked
  // first.
  EXPECT_EQ(notice(), RunRouting::missingKey);

  // The same window with a key but no microphone the application can reach.
  window.reset();
  testing::WorkspaceFixture second;
  std::unique_ptr<OpenRouter> keyed = server.client(second.scheduler, second.http);
  // Set before the window starts. The window below is declared after the fixture and the client,
  // so it is destroyed before both.
  second.service = keyed.get();
  std::shared_ptr<Workspace> other = second.startOnOneChat();
  other->dictation().toggleVoiceInput();
  second.scheduler.runUntilIdle();
  EXPECT_EQ(other->dictation().voiceInput().state.get().kind, Kind::idle);
  EXPECT_EQ(other->notice().get(), Dictation::noMicrophone);
  EXPECT_TRUE(server.uploads().empty());
}

TEST_F(DictationTest, CancellingLeavesTheDraftUntouched) {
  open(fixture.startOnOneChat());
  type("Keep me", 4);
  toggle();
  window->dictation().voiceInput().cancel();
  // Read without running the scheduler, since cancelling takes effect at once and frees the
  // microphone.
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_FALSE(microphone->isRecording());

  toggle();
  toggle();
  ASSERT_EQ(kind(), Kind::transcribing);
  toggle(); // cancels the transcription
  EXPECT_EQ(kind(), Kind::idle);
  // Whatever the server answers now is dropped.
  fixture.scheduler.waitForWork(2s);
  fixture.scheduler.runUntilIdle();
  EXPECT_EQ(window->draft().get().text, "Keep me");
  EXPECT_EQ(notice(), "");
}

TEST_F(DictationTest, ATranscriptForAnotherChatGoesToTheClipboard) {
  open(fixture.startOnTwoChats());
  type("A's draft", 0);
  toggle();
  toggle();
  ASSERT_EQ(kind(), Kind::transcribing);
  // The take belongs to the composer of "A", so once "B" is shown its transcript must not enter
  // the visible draft. The clipboard receives it instead, and the notice says why.
  window->opening().showChat(*ChatStore(window->store().library()).chat("B"));
  settle();
  EXPECT_EQ(window->editor().get().chat.id, "B");
  EXPECT_EQ(window->draft().get().text, "");
  EXPECT_EQ(clipboard->data(Clipboard::textType), heard);
  EXPECT_EQ(notice(), Dictation::draftChanged);

  // Blank after trimming: nothing is copied or said.
  clipboard->written.clear();
  window->clearNotice();
  // Calls the receiving end directly with the chat and draft slot a take started in, while "B" is
  // still shown.
  window->dictation().receiveTranscript(" \n", "A", "composer");
  EXPECT_TRUE(clipboard->written.empty());
  EXPECT_EQ(notice(), "");

  // A clipboard that refuses the text says so rather than losing it silently.
  clipboard->refuses = true;
  window->dictation().receiveTranscript("lost?", "A", "composer");
  EXPECT_EQ(notice(), "Draft changed; the transcript couldn’t be copied to the clipboard");
}

TEST_F(DictationTest, TheTrashAndClosingTheWindowEndDictation) {
  open(fixture.startOnOneChat());
  toggle();
  ASSERT_EQ(kind(), Kind::recording);
  testing::moveToTrash(*window, "A");
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_FALSE(microphone->isRecording());
  toggle();
  EXPECT_EQ(kind(), Kind::idle) << "a chat in the Trash takes no dictation";

  // "A" is in the Trash and takes no dictation, so a second chat is needed to record again.
  testing::WorkspaceFixture::addChat(window->store().library(), "B", "B");
  window->opening().showChat(*ChatStore(window->store().library()).chat("B"));
  toggle();
  ASSERT_EQ(kind(), Kind::recording);
  ChatWindows::detach(*window, false);
  EXPECT_EQ(kind(), Kind::idle) << "closing the window ends its dictation";
  EXPECT_FALSE(microphone->isRecording());

  // A workspace that goes without being detached takes its take along.
  toggle();
  ASSERT_TRUE(microphone->isRecording());
  window.reset();
  EXPECT_FALSE(microphone->isRecording());
}

TEST_F(DictationTest, TheVoiceCommandToggles) {
  open(fixture.startOnOneChat());
  const Command voice(Command::voice);
  EXPECT_TRUE(voice.isEnabled(*window));
  voice.perform(*window);
  fixture.scheduler.runUntilIdle();
  EXPECT_EQ(kind(), Kind::recording);
  // The scheduler is not run after this call, so ending the recording must switch to transcribing
  // at once.
  voice.perform(*window);
  EXPECT_EQ(kind(), Kind::transcribing);
  settle();
  EXPECT_EQ(window->draft().get().text, heard);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
