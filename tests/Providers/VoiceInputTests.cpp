/*
 * Drives VoiceInput through its states, from asking for the microphone through recording and
 * transcribing back to idle, by calling one toggle repeatedly. The fake microphone and transport
 * keep the callbacks they are given, so a test decides when a start or a transcription completes,
 * even after a cancel. Work posted to the manual scheduler runs only when a test runs it, which
 * the toggle helpers do after each press. The last test replaces the fakes with a recorded WAV
 * file and a real upload to a local HTTP server.
 */
#include "QuorlCore/Providers/VoiceInput.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Kind = VoiceState::Kind;

// A microphone whose start completes when the test says so.
struct FakeMicrophone : Microphone {
  // Completions of starts not yet answered, oldest first. There can be two when a start is
  // cancelled and another follows.
  std::vector<std::function<void(Result<void>)>> starts;
  // While set, stop() throws this sentence, and it stays set until the test resets it.
  std::optional<std::string> stopFailure;
  bool recording = false;
  int discards = 0;
  int stops = 0;

  void start(std::function<void(Result<void>)> done) override { starts.push_back(std::move(done)); }
  // Completes the oldest pending start.
  void started(bool ok = true) {
    // Taken out of the list before it is called, so the callback may start the microphone again
    // without disturbing it. At least one start must be pending.
    auto done = std::move(starts.front());
    starts.erase(starts.begin());
    // Set before the callback runs, because the callback may cancel a start nobody wants any more.
    // Set afterwards, it would undo that and leave the fake recording.
    if (ok) recording = true;
    done(
        ok ? Result<void>()
           : Result<void>::failure(std::make_exception_ptr(AppError("Microphone access denied."))));
  }
  Take stop() override {
    ++stops;
    // Cleared before the failure is thrown, so a stop that fails still ends the recording.
    recording = false;
    if (stopFailure) throw AppError(*stopFailure);
    return {"RIFF-audio", "wav"};
  }
  void cancel() override {
    ++discards;
    recording = false;
  }
  double level() const override { return recording ? 0.25 : 0; }
};

// A service whose transcriptions wait for the test, or that has none at all.
struct FakeTransport : Transport {
  bool isReady = true;
  bool canTranscribe = true;
  // What was sent, as "audio|format|model", with the callback that the test calls to answer.
  std::vector<std::pair<std::string, Done<std::string>>> asked;

  explicit FakeTransport(Scheduler& scheduler) : Transport(scheduler) {}
  bool ready() const override { return isReady; }
  void catalog(CancellationToken, Done<std::vector<CatalogModel>>) override {}
  void events(RequestBody, Receive, CancellationToken, Done<void>) override {}
  void transcribe(std::string audio, std::string format, std::string model,
                  CancellationToken cancel, Done<std::string> done) override {
    if (!canTranscribe) {
      // Falls back to the base class, whose answer is the failure for a service without
      // transcription.
      Transport::transcribe(audio, format, model, cancel, done);
      return;
    }
    asked.emplace_back(audio + "|" + format + "|" + model, std::move(done));
  }
};

struct VoiceFixture : ::testing::Test {
  // Starts at 5 s rather than zero, so a test can tell that the recording state took its time from
  // this clock.
  ManualScheduler scheduler{Instant(5s)};
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  FakeTransport transport{scheduler};
  // Declared after the scheduler and the transport, and so destroyed before them.
  VoiceInput voice{scheduler, microphone};
  std::vector<std::string> texts;
  std::vector<std::string> reports;

  // One press of the control. What it does depends on the state: it starts from idle, cancels
  // while asking or transcribing, and stops the take while recording.
  void toggle() {
    voice.toggle(
        transport, "openai/whisper", "Add an OpenRouter key to dictate.",
        [this](const std::string& text, const std::string& audio) {
          texts.push_back(text + "/" + audio);
        },
        [this](const std::string& sentence) { reports.push_back(sentence); });
    scheduler.runUntilIdle();
  }
  Kind kind() const { return voice.state.get().kind; }
};

TEST_F(VoiceFixture, ADictationGoesFromRecordingThroughTranscriptionIntoTheDraft) {
  std::vector<VoiceState> seen;
  // Connected before the first press, so that it sees all four changes: asking, recording,
  // transcribing and idle.
  ScopedConnection watch =
      voice.state.changed.connect([&](const VoiceState& s) { seen.push_back(s); });
  toggle();
  EXPECT_EQ(kind(), Kind::asking);
  microphone->started();
  EXPECT_EQ(voice.state.get(), (VoiceState{Kind::recording, Instant(5s)}));
  EXPECT_EQ(voice.level(), 0.25);

  toggle();
  EXPECT_EQ(kind(), Kind::transcribing);
  ASSERT_EQ(transport.asked.size(), 1u);
  EXPECT_EQ(transport.asked[0].first, "RIFF-audio|wav|openai/whisper");
  transport.asked[0].second(std::string("Hello there"));
  EXPECT_EQ(kind(), Kind::idle);
  // The callback receives the audio along with the text, and both are checked in one string.
  EXPECT_EQ(texts, std::vector<std::string>{"Hello there/RIFF-audio"});
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(VoiceFixture, ProblemsAreReportedAndLeaveTheControlIdle) {
  // Readiness is checked first, so the user is told about the missing key without a request for
  // the microphone.
  transport.isReady = false;
  toggle();
  EXPECT_EQ(reports, std::vector<std::string>{"Add an OpenRouter key to dictate."});
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_TRUE(microphone->starts.empty()) << "the microphone was not touched";
  transport.isReady = true;

  toggle();
  microphone->started(false);
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(reports.back(), "Microphone access denied.");

  toggle();
  microphone->started();
  microphone->stopFailure = "The recording was too short.";
  toggle();
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(reports.back(), "The recording was too short.");
  EXPECT_TRUE(transport.asked.empty()) << "nothing to transcribe";
  // Reset, or the takes that follow would fail in stop() and never reach the transport.
  microphone->stopFailure.reset();

  transport.canTranscribe = false;
  toggle();
  microphone->started();
  toggle();
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(reports.back(), "Transcription failed: This connection can't transcribe");

  transport.canTranscribe = true;
  toggle();
  microphone->started();
  toggle();
  // Still the first entry: the take that failed to stop and the service that cannot transcribe
  // added nothing to `asked`.
  transport.asked[0].second(Result<std::string>::failure(
      std::make_exception_ptr(AppError("OpenRouter 429: Rate limit reached"))));
  EXPECT_EQ(reports.back(), "Transcription failed: OpenRouter 429: Rate limit reached");
  EXPECT_TRUE(texts.empty());
}

TEST_F(VoiceFixture, AStartThatCompletesAfterTheUserCancelledIsDiscarded) {
  toggle();
  toggle(); // changed their mind while the microphone was starting
  EXPECT_EQ(kind(), Kind::idle);
  // Read after the cancelling press, so the check below counts only the discard caused by the late
  // start.
  const int discards = microphone->discards;
  microphone->started();
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_FALSE(microphone->recording) << "left recording after a cancel";
  EXPECT_EQ(microphone->discards, discards + 1);
  EXPECT_TRUE(reports.empty());

  // A late start while a newer start-up owns the microphone leaves it be.
  toggle();
  // Leaves one cancelled start in the list, and the press after it adds a second. The fake
  // completes them in that order.
  voice.cancel();
  toggle();
  microphone->started(); // the cancelled one
  EXPECT_EQ(kind(), Kind::asking);
  microphone->started(); // the newer one
  EXPECT_EQ(kind(), Kind::recording);
  EXPECT_TRUE(microphone->recording);
}

TEST_F(VoiceFixture, CancellingATranscriptionDeliversNothing) {
  toggle();
  microphone->started();
  toggle();
  toggle();
  EXPECT_EQ(kind(), Kind::idle);
  // The fake ignores the cancellation token and answers anyway, so it is VoiceInput that has to
  // drop the late text.
  transport.asked[0].second(std::string("too late"));
  EXPECT_TRUE(texts.empty());
  EXPECT_TRUE(reports.empty());

  // Cancelling while idle still discards, and announces nothing.
  int changes = 0;
  ScopedConnection watch = voice.state.changed.connect([&](const VoiceState&) { ++changes; });
  const int discards = microphone->discards;
  voice.cancel();
  EXPECT_EQ(microphone->discards, discards + 1);
  // The state was idle already, and setting it to the same value must not notify the listeners.
  EXPECT_EQ(changes, 0);
}

// A service that posts the take to a transcription endpoint as a multipart form, the way the
// chat services send audio.
struct UploadingTransport : Transport {
  HTTPClient http;
  std::string url;
  // Keeps every started transfer for as long as the transport lives.
  std::vector<HTTPTask> transfers;
  UploadingTransport(Scheduler& scheduler, std::string to)
      : Transport(scheduler), url(std::move(to)) {}
  bool ready() const override { return true; }
  void catalog(CancellationToken, Done<std::vector<CatalogModel>>) override {}
  void events(RequestBody, Receive, CancellationToken, Done<void>) override {}
  void transcribe(std::string audio, std::string format, std::string model,
                  CancellationToken cancel, Done<std::string> done) override {
    HTTPRequest request{.method = "POST", .url = url, .cancellation = cancel};
    request.form = {FormPart{.name = "model", .data = model},
                    FormPart{.name = "file",
                             .data = std::move(audio),
                             .filename = "dictation." + format,
                             .contentType = "audio/" + format}};
    // The answer is delivered through the scheduler, so the callback runs when the test runs the
    // scheduler's work and not on a network thread.
    transfers.push_back(http.fetch(request, scheduler(), [done](auto answer) {
      if (auto* error = std::get_if<HTTPError>(&answer)) {
        done(Result<std::string>::failure(std::make_exception_ptr(*error)));
        return;
      }
      // Expects a JSON object with a string under "text", which is what the test's server sends.
      const JSONValue body = parseJSON(std::get<HTTPReply>(answer).body);
      done(*body.object()->find("text")->string());
    }));
  }
};

// Binary mode keeps line endings untouched where the platform would translate them, which the byte
// comparison relies on. A file that cannot be opened gives an empty string.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(VoiceInputFromAFile, ASpokenWAVReachesTheTranscriptionServerAsAFormUpload) {
  const std::string wav = fileBytes(QUORL_DICTATION_WAV);
  ASSERT_GT(wav.size(), 44u);
  testing::LocalHTTPServer server;
  std::string receivedModel, receivedName, receivedType, receivedBytes;
  // The handler runs on a server thread and fills the strings before its answer goes out. The test
  // reads them only after the transcription has ended.
  server.server.Post(
      "/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.is_multipart_form_data()) {
          res.status = 400;
          return;
        }
        receivedModel = req.get_file_value("model").content;
        const auto file = req.get_file_value("file");
        receivedName = file.filename;
        receivedType = file.content_type;
        receivedBytes = file.content;
        res.set_content(R"({"text":"Summarise the meeting notes, please."})", "application/json");
      });
  server.start();

  ManualScheduler scheduler;
  UploadingTransport transport(scheduler, server.url("/v1/audio/transcriptions"));
  auto microphone = std::make_shared<FileMicrophone>(scheduler, QUORL_DICTATION_WAV);
  VoiceInput voice(scheduler, microphone);
  std::string text;
  std::vector<std::string> reports;
  auto toggle = [&] {
    voice.toggle(
        transport, "openai/whisper-1", "No key.",
        [&](const std::string& heard, const std::string&) { text = heard; },
        [&](const std::string& sentence) { reports.push_back(sentence); });
    scheduler.runUntilIdle();
  };
  toggle();
  // The file microphone completes its start within the scheduler run inside toggle(), so no
  // separate step is needed as with the fake.
  ASSERT_EQ(voice.state.get().kind, Kind::recording);
  toggle();
  while (voice.state.get().kind == Kind::transcribing) {
    // The upload takes real time while the scheduler is manual, so this waits for the answer to be
    // posted. The time limit turns a lost answer into a failure instead of an endless loop.
    ASSERT_TRUE(scheduler.waitForWork(10s));
    scheduler.runUntilIdle();
  }
  // The message is built only when the check fails, and then `reports` has a first entry.
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_EQ(text, "Summarise the meeting notes, please.");
  EXPECT_EQ(receivedModel, "openai/whisper-1");
  EXPECT_EQ(receivedName, "dictation.wav");
  EXPECT_EQ(receivedType, "audio/wav");
  EXPECT_EQ(receivedBytes, wav) << "the take arrives byte for byte";
  EXPECT_EQ(receivedBytes.substr(0, 4), "RIFF");
  EXPECT_EQ(receivedBytes.substr(8, 4), "WAVE");

  // A device that is not there.
  VoiceInput absent(scheduler, std::make_shared<FileMicrophone>(scheduler, "/nonexistent/m.wav"));
  // The text callback can be empty, since the start fails before there is any take to transcribe.
  absent.toggle(transport, "m", "No key.", {}, [&](const std::string& s) { reports.push_back(s); });
  scheduler.runUntilIdle();
  EXPECT_EQ(absent.state.get().kind, Kind::idle);
  // `reports` was empty until now, so this sentence must be its only entry.
  EXPECT_EQ(reports, std::vector<std::string>{
                         "The microphone isn’t available: /nonexistent/m.wav can’t be read."});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
