/*
 * Checks that recorded sound becomes a 16 kHz mono WAV and that its file is gone however the take
 * ends. The helpers make device samples with tone and read header fields with little, so a take
 * can be checked byte by byte. The first tests drive VoiceRecording alone through append and
 * finish. The last one puts it behind FixtureMicrophone and follows a take through the workspace
 * to a test transcription server and back into the draft.
 */
#include "Quorl/Composer/VoiceRecording.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/TranscriptionServer.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Type = SampleFormat::Type;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads size bytes, at most 4, with the lowest first, as WAV stores its numbers. The bytes 80 3E
// 00 00 give 0x3E80 = 16000.
std::uint32_t little(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    // The cast to unsigned char comes first because a byte such as 0x80 may be negative as a char
    // and would set all the higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Skips the 44-byte header, then 2 bytes for each sample, so it fits mono 16-bit audio only. The
// cast brings back the sign: 0xFFFF becomes -1.
std::int16_t sampleAt(std::string_view wav, std::size_t index) {
  return static_cast<std::int16_t>(little(wav, 44 + 2 * index, 2));
}

// `seconds` of a sine at `amplitude` (0 to 1), as the device delivers it.
std::string tone(SampleFormat format, double seconds, double amplitude, double hertz = 440) {
  std::string out;
  const auto frames = static_cast<std::size_t>(seconds * format.sampleRate);
  for (std::size_t f = 0; f < frames; ++f) {
    const double v =
        amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(f) / format.sampleRate);
    // Channels are interleaved, and each carries the same sample.
    for (int c = 0; c < format.channels; ++c) {
      if (format.type == Type::float32) {
        const float x = static_cast<float>(v);
        char b[4];
        std::memcpy(b, &x, 4);
        out.append(b, 4);
      } else {
        // The value is rounded as a signed number, then made unsigned so that taking its two bytes
        // is well defined. They are written low byte first.
        const auto x =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
        out += static_cast<char>(x & 0xFF);
        out += static_cast<char>(x >> 8);
      }
    }
  }
  return out;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  return files;
}

TEST(VoiceRecording, TheLevelFollowsTheAveragePower) {
  // The level is 1 + decibels / 50, held between 0 and 1: -25 gives 0.5 and -10 gives 0.8. Silence
  // has a power of minus infinity, and that and NaN must both give 0.
  const std::vector<std::pair<double, double>> cases = {
      {-120, 0}, {-50, 0}, {-25, 0.5}, {-10, 0.8}, {0, 1}, {6, 1}, {NAN, 0}, {-INFINITY, 0}};
  for (const auto& [decibels, level] : cases) {
    EXPECT_DOUBLE_EQ(VoiceRecording::levelForPower(decibels), level) << decibels;
  }

  testing::TemporaryFolder folder;
  const SampleFormat format{.type = Type::int16, .sampleRate = 16000, .channels = 1};
  VoiceRecording recording(folder.path(), format);
  EXPECT_EQ(recording.level(), 0);
  // A full-scale sine averages -3 dB; one at a tenth of it -23 dB.
  recording.append(tone(format, 0.1, 1.0));
  // -3 dB gives 1 - 3 / 50 = 0.94, and -23 dB gives 0.54. The level describes the latest append,
  // not the whole take, so the silence below brings it straight to 0.
  EXPECT_NEAR(recording.level(), 0.94, 0.01);
  recording.append(tone(format, 0.1, 0.1));
  EXPECT_NEAR(recording.level(), 0.54, 0.01);
  recording.append(std::string(3200, '\0'));
  EXPECT_EQ(recording.level(), 0);
}

TEST(VoiceRecording, TheTakeLivesInAnOwnerOnlyFileUntilItEnds) {
  testing::TemporaryFolder folder;
  const SampleFormat format{.type = Type::int16, .sampleRate = 16000, .channels = 1};
  {
    VoiceRecording recording(folder.path(), format);
    const std::string name = recording.file().filename().string();
    EXPECT_TRUE(name.starts_with("quorl-voice-") && name.ends_with(".wav")) << name;
    // The prefix has 12 characters and ".wav" has 4, so the UUID is what remains after taking off
    // 16.
    EXPECT_TRUE(isUUID(name.substr(12, name.size() - 16))) << name;
    struct stat info {};
    ASSERT_EQ(::stat(recording.file().c_str(), &info), 0);
    // The mask drops the file type bits. Only the owner may read or write, since the file holds a
    // person's speech.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    const std::string samples = tone(format, 0.5, 0.5);
    recording.append(samples);
    EXPECT_DOUBLE_EQ(recording.seconds(), 0.5);
    const Microphone::Take take = recording.finish();
    EXPECT_FALSE(std::filesystem::exists(recording.file())) << "deleted once read";
    EXPECT_EQ(take.format, "wav");
    ASSERT_EQ(take.audio.size(), 44 + samples.size());
    EXPECT_EQ(take.audio.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file, so it is 44 - 8 = 36 plus the
    // samples.
    EXPECT_EQ(little(take.audio, 4, 4), 36 + samples.size());
    EXPECT_EQ(take.audio.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little(take.audio, 20, 2), 1u);     // PCM
    EXPECT_EQ(little(take.audio, 22, 2), 1u);     // mono
    EXPECT_EQ(little(take.audio, 24, 4), 16000u); // Hz
    EXPECT_EQ(little(take.audio, 34, 2), 16u);    // bits
    EXPECT_EQ(take.audio.substr(36, 4), "data");
    EXPECT_EQ(little(take.audio, 40, 4), samples.size());
    EXPECT_EQ(take.audio.substr(44), samples) << "16 kHz mono passes through untouched";
  }
  {
    // Never finished: leaving the scope has to delete the file through the destructor.
    VoiceRecording abandoned(folder.path(), format);
    abandoned.append(tone(format, 1, 0.5));
  }
  {
    VoiceRecording brief(folder.path(), format);
    brief.append(tone(format, 0.2, 0.5));
    // The inner catch checks the message and throws again, so that EXPECT_THROW can still check
    // the type. The file must be gone even though finish fails.
    EXPECT_THROW(
        {
          try {
            brief.finish();
          } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), "Recording too short");
            throw;
          }
        },
        AppError);
    EXPECT_FALSE(std::filesystem::exists(brief.file()));
  }
  EXPECT_TRUE(filesIn(folder.path()).empty()) << "no take outlives its recording";

  // The folder isn't created on demand: a take that can't be stored fails at construction, before
  // any sound arrives.
  EXPECT_THROW(VoiceRecording(folder.path() / "missing", format), AppError);
}

TEST(VoiceRecording, OtherDeviceFormatsBecome16kHzMono) {
  testing::TemporaryFolder folder;
  struct Case {
    const char* name;
    SampleFormat format;
  };
  const std::vector<Case> cases = {
      {"48 kHz stereo float", {.type = Type::float32, .sampleRate = 48000, .channels = 2}},
      {"44.1 kHz stereo int16", {.type = Type::int16, .sampleRate = 44100, .channels = 2}},
      {"8 kHz mono int16", {.type = Type::int16, .sampleRate = 8000, .channels = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRecording recording(folder.path(), c.format);
    const std::string samples = tone(c.format, 1.0, 0.5, 200);
    // In uneven pieces, as a device delivers them: frames split across reads still count.
    for (std::size_t at = 0; at < samples.size(); at += 1001) {
      recording.append(std::string_view(samples).substr(at, 1001));
    }
    const Microphone::Take take = recording.finish();
    const std::size_t count = (take.audio.size() - 44) / 2;
    // One second should give 16000 samples. The margin of 2 allows for rounding at the ends of the
    // resampling.
    EXPECT_NEAR(static_cast<double>(count), 16000, 2);
    // The 200 Hz tone survives: sample 20 (1.25 ms) is near 0.5 × sin(2π × 0.25) = 0.5.
    double peak = 0;
    for (std::size_t i = 0; i < count; ++i)
      peak = std::max(peak, std::abs(sampleAt(take.audio, i) / 32767.0));
    // Both channels carry the same tone, so averaging them keeps the peak at 0.5, while adding
    // them would double it.
    EXPECT_NEAR(peak, 0.5, 0.02);
    EXPECT_NEAR(sampleAt(take.audio, 20) / 32767.0, 0.5, 0.05);
  }
}

TEST(VoiceRecording, TheRecorderStopsItselfAtFifteenMinutes) {
  testing::TemporaryFolder folder;
  const SampleFormat format{.type = Type::int16, .sampleRate = 16000, .channels = 1};
  VoiceRecording recording(folder.path(), format);
  const std::string second = tone(format, 1, 0.25);
  // One second more than the limit. The surplus is dropped, so the take holds exactly 900 s, or
  // 900 × 16000 × 2 = 28,800,000 bytes.
  for (int i = 0; i < 901; ++i) recording.append(second);
  EXPECT_TRUE(recording.isFull());
  EXPECT_DOUBLE_EQ(recording.seconds(), 900);
  const Microphone::Take take = recording.finish();
  EXPECT_EQ(take.audio.size(), 44u + 900u * 16000u * 2u);
  EXPECT_EQ(little(take.audio, 40, 4), 900u * 16000u * 2u);
}

// A microphone that records through the real take, fed with the spoken fixture's samples: what
// the desktop's microphone does, without a device.
class FixtureMicrophone final : public Microphone {
 public:
  FixtureMicrophone(Scheduler& scheduler, std::filesystem::path folder)
      : scheduler_(scheduler), folder_(std::move(folder)) {}
  void start(std::function<void(Result<void>)> done) override {
    // The recording, and with it the file, exists before done is reported.
    recorder_ = std::make_unique<VoiceRecording>(folder_, format());
    // Posted rather than called here, so the caller hears of the start only when the scheduler
    // runs.
    scheduler_.post([done] { done(Result<void>()); });
  }
  Take stop() override {
    if (!recorder_) throw AppError("Nothing was recorded");
    const std::string wav = readFile(QUORL_DICTATION_WAV);
    // Only the samples are passed on: the fixture's 44-byte header would be heard as noise.
    recorder_->append(std::string_view(wav).substr(44));
    // Moving it out first leaves recorder_ null even if finish throws, so a second stop reports
    // that nothing was recorded.
    auto recorder = std::move(recorder_);
    return recorder->finish();
  }
  // Destroying the recording deletes its file, so nothing else is needed here.
  void cancel() override { recorder_.reset(); }
  double level() const override { return recorder_ ? recorder_->level() : 0; }
  const VoiceRecording* recorder() const { return recorder_.get(); }

 private:
  // Rate and channel count come from the fixture's own header, at bytes 24 and 22. The sample type
  // is fixed, so the fixture must be 16-bit.
  static SampleFormat format() {
    const std::string wav = readFile(QUORL_DICTATION_WAV);
    return {.type = Type::int16,
            .sampleRate = static_cast<int>(little(wav, 24, 4)),
            .channels = static_cast<int>(little(wav, 22, 2))};
  }
  Scheduler& scheduler_;
  std::filesystem::path folder_;
  std::unique_ptr<VoiceRecording> recorder_;
};

TEST(VoiceRecording, ASpokenTakeReachesTheServerAndLeavesNoFileBehind) {
  testing::TranscriptionServer server;
  server.transcribe("Summarise the meeting notes, please.");
  testing::TemporaryFolder takes;
  testing::WorkspaceFixture fixture;
  std::unique_ptr<OpenRouter> router = server.client(fixture.scheduler, fixture.http);
  fixture.service = router.get();
  auto microphone = std::make_shared<FixtureMicrophone>(fixture.scheduler, takes.path());
  // Hands out the same object each time, so the test can look at the recorder the workspace is
  // using.
  fixture.microphones = [&] { return microphone; };
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  VoiceInput& voice = window->dictation().voiceInput();

  window->dictation().toggleVoiceInput();
  // Runs the posted done callback, which moves the state on to recording.
  fixture.scheduler.runUntilIdle();
  ASSERT_EQ(voice.state.get().kind, VoiceState::Kind::recording);
  ASSERT_TRUE(microphone->recorder());
  EXPECT_TRUE(std::filesystem::exists(microphone->recorder()->file()));
  window->dictation().toggleVoiceInput();
  // The reply comes over a real connection, so the test waits for work to arrive. The 10 s limit
  // turns a lost reply into a failure instead of an endless loop.
  while (voice.state.get().kind == VoiceState::Kind::transcribing) {
    ASSERT_TRUE(fixture.scheduler.waitForWork(10s));
    fixture.scheduler.runUntilIdle();
  }
  EXPECT_EQ(window->draft().get().text, "Summarise the meeting notes, please.");
  EXPECT_TRUE(filesIn(takes.path()).empty());

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, "wav");
  EXPECT_EQ(little(uploads[0].audio, 24, 4), 16000u);
  // 22.05 kHz speech of about 2.3 s, now at 16 kHz.
  const double seconds = (uploads[0].audio.size() - 44) / 32000.0;
  // Bytes per second are the rate × 2: 32000 at 16 kHz and 44100 at 22.05 kHz. Equal durations
  // show that resampling neither cut nor stretched the speech.
  const double spoken = (readFile(QUORL_DICTATION_WAV).size() - 44) / 44100.0;
  EXPECT_NEAR(seconds, spoken, 0.01);

  // A take discarded mid-way goes too.
  window->dictation().toggleVoiceInput();
  fixture.scheduler.runUntilIdle();
  EXPECT_EQ(filesIn(takes.path()).size(), 1u);
  // The file must be gone as soon as cancel returns: the scheduler isn't run again before the
  // check.
  voice.cancel();
  EXPECT_TRUE(filesIn(takes.path()).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
