/*
 * Takes the voice button through a dictation with a fake microphone, and checks Qt's own
 * microphone on a machine without an input. Clicks move the recorder from idle through asking,
 * recording and transcribing, and the tests compare the button's names, labels and visible
 * controls at each state. The fixture's scheduler carries the steps that finish later, so a test
 * can look at a state before running it. The clock is moved by hand, so no test waits in real
 * time.
 */
#include "Quorl/Composer/Widgets/QtMicrophone.hpp"
#include "Quorl/Composer/Widgets/VoiceButtonView.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAudioDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Kind = VoiceState::Kind;

// Starts at once and hears the user at half level.
class SteadyMicrophone final : public Microphone {
 public:
  explicit SteadyMicrophone(Scheduler& scheduler) : scheduler_(scheduler) {}
  void start(std::function<void(Result<void>)> done) override {
    recording = true;
    // The answer is posted, not given inside start, so the state stays at asking until the
    // scheduler runs and a test can see it.
    scheduler_.post([done] { done(Result<void>()); });
  }
  Take stop() override {
    recording = false;
    return {"RIFF", "wav"};
  }
  void cancel() override { recording = false; }
  double level() const override { return recording ? 0.5 : 0; }
  bool recording = false;

 private:
  Scheduler& scheduler_;
};

class VoiceButtonViewTest : public ::testing::Test {
 protected:
  VoiceButtonViewTest() {
    // Set before the window starts, so that its dictation gets this microphone. The shared pointer
    // already exists, as members are built before this body runs.
    fixture.microphones = [this] { return microphone; };
    window = fixture.startOnOneChat();
    view = std::make_unique<VoiceButtonView>(window);
    view->show();
  }
  // Asks whether the widget would show along with the view, so the result doesn't depend on the
  // view's own window being visible.
  bool shows(QWidget* widget) const { return widget->isVisibleTo(view.get()); }
  Kind kind() const { return window->dictation().voiceInput().state.get().kind; }

  testing::WorkspaceFixture fixture;
  // Needs the fixture's scheduler, so the fixture has to be declared above it.
  std::shared_ptr<SteadyMicrophone> microphone =
      std::make_shared<SteadyMicrophone>(fixture.scheduler);
  std::shared_ptr<Workspace> window;
  std::unique_ptr<VoiceButtonView> view;
};

TEST_F(VoiceButtonViewTest, TheControlsFollowTheRecorderThroughADictation) {
  MicrophoneButton* mic = view->microphoneButton();
  EXPECT_FALSE(shows(view->discardButton()));
  EXPECT_FALSE(shows(view->elapsedLabel()));
  EXPECT_EQ(mic->accessibleName(), "Voice input");
  EXPECT_EQ(mic->size(), QSize(28, 28));

  QTest::mouseClick(mic, Qt::LeftButton);
  EXPECT_EQ(kind(), Kind::asking);
  EXPECT_EQ(mic->accessibleName(), "Stop recording");
  fixture.scheduler.runUntilIdle();
  ASSERT_EQ(kind(), Kind::recording);
  EXPECT_TRUE(shows(view->discardButton()));
  EXPECT_EQ(view->discardButton()->accessibleName(), "Discard recording");
  EXPECT_TRUE(shows(view->elapsedLabel()));
  EXPECT_EQ(view->elapsedLabel()->text(), "0:00");
  // The fake's steady level of 0.5 gives this scale.
  EXPECT_EQ(view->presentation().pulseScale, 1.2);

  fixture.advance(std::chrono::milliseconds(65'000));
  // 65 seconds pass on the fixture's clock only. The refresh makes the label read it at once, as
  // 1:05.
  view->refresh();
  EXPECT_EQ(view->elapsedLabel()->text(), "1:05");

  QTest::mouseClick(mic, Qt::LeftButton);
  EXPECT_EQ(kind(), Kind::transcribing);
  EXPECT_EQ(mic->accessibleName(), "Cancel transcription");
  EXPECT_EQ(mic->toolTip(), "Transcribing (click to cancel)");
  EXPECT_FALSE(shows(view->discardButton()));
  EXPECT_FALSE(shows(view->elapsedLabel()));

  // The fixture's service can't transcribe: the failure ends in the notice line.
  fixture.scheduler.runUntilIdle();
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(mic->accessibleName(), "Voice input");
  EXPECT_EQ(window->notice().get(), "Transcription failed: This connection can't transcribe");
}

TEST_F(VoiceButtonViewTest, TheDiscardButtonThrowsTheTakeAway) {
  QTest::mouseClick(view->microphoneButton(), Qt::LeftButton);
  fixture.scheduler.runUntilIdle();
  ASSERT_EQ(kind(), Kind::recording);
  QTest::mouseClick(view->discardButton(), Qt::LeftButton);
  // The scheduler isn't run after the click: discarding goes straight back to idle, without
  // transcribing and without a notice.
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_FALSE(microphone->recording);
  EXPECT_FALSE(shows(view->discardButton()));
  EXPECT_EQ(window->notice().get(), "");
}

TEST(QtMicrophone, WithoutAnInputDeviceStartingSaysSoAndLeavesNoFile) {
  testing::TemporaryFolder folder;
  ManualScheduler scheduler;
  QtMicrophone microphone(scheduler, folder.path());
  EXPECT_EQ(microphone.level(), 0);
  // Stopping before any start has no take to return, so it throws.
  EXPECT_THROW(microphone.stop(), AppError);
  if (!QMediaDevices::defaultAudioInput().isNull()) {
    // Recording from a real device is not tested: the machine's microphone hears the room.
    GTEST_SKIP() << "this machine has an audio input";
  }
  // Empty until the callback runs, and an empty string on success, so a callback that didn't come
  // can't pass for either result.
  std::optional<std::string> failure;
  microphone.start(
      [&](Result<void> started) { failure = started.ok() ? "" : errorText(started.error(), ""); });
  scheduler.runUntilIdle();
  EXPECT_EQ(failure, Dictation::noMicrophone);
  // A failed start must leave neither a recorder nor a file in its folder.
  EXPECT_FALSE(microphone.recorder());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
