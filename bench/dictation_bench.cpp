// Dictation's own work on the main thread: taking the microphone's samples into the take (as
// 20 ms reads arrive), finishing a take at the 15-minute limit, and placing a transcript into a
// long draft. The floor beside the take is the same bytes appended to a file with plain writes.

#include "Quorl/Composer/VoiceRecording.hpp"
#include "Quorl/Workspace/TranscriptPlacement.hpp"

#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quorl {
namespace {

// 20 ms of a voice-like tone in the device's format.
std::string read20ms(SampleFormat format) {
  const int frames = format.sampleRate / 50;
  std::string out;
  for (int f = 0; f < frames; ++f) {
    const double v = 0.3 * std::sin(2 * M_PI * 220 * f / format.sampleRate);
    for (int c = 0; c < format.channels; ++c) {
      if (format.type == SampleFormat::Type::float32) {
        const float x = static_cast<float>(v);
        out.append(reinterpret_cast<const char*>(&x), 4);
      } else {
        const auto x = static_cast<std::int16_t>(std::lround(v * 32767));
        out.append(reinterpret_cast<const char*>(&x), 2);
      }
    }
  }
  return out;
}

// Seconds of audio (the argument) appended in 20 ms reads; reports how many times faster than
// real time the take keeps up.
void Take(benchmark::State& state, SampleFormat format) {
  bench::Scratch scratch;
  const std::string read = read20ms(format);
  const auto reads = state.range(0) * 50;
  for (auto _ : state) {
    VoiceRecording recording(scratch.file(""), format);
    for (std::int64_t i = 0; i < reads; ++i) recording.append(read);
    benchmark::DoNotOptimize(recording.level());
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.range(0)) *
                                                        static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
void TakeDevice48kStereoFloat(benchmark::State& state) {
  Take(state, {.type = SampleFormat::Type::float32, .sampleRate = 48000, .channels = 2});
}
void Take16kMono(benchmark::State& state) {
  Take(state, {.type = SampleFormat::Type::int16, .sampleRate = 16000, .channels = 1});
}
BENCHMARK(TakeDevice48kStereoFloat)->Arg(60)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);
BENCHMARK(Take16kMono)->Arg(60)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

// The floor: the 16 kHz output's bytes written to a file in the same 20 ms pieces.
void PlainWrites16kMono(benchmark::State& state) {
  bench::Scratch scratch;
  const std::string read =
      read20ms({.type = SampleFormat::Type::int16, .sampleRate = 16000, .channels = 1});
  const auto reads = state.range(0) * 50;
  for (auto _ : state) {
    const int fd = ::open(scratch.file("plain.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (std::int64_t i = 0; i < reads; ++i) {
      if (::write(fd, read.data(), read.size()) < 0) state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.range(0)) *
                                                        static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(PlainWrites16kMono)->Arg(60)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

// Stopping a take that reached the limit: the header, reading 28.8 MB back and deleting the file.
void FinishAtLimit(benchmark::State& state) {
  bench::Scratch scratch;
  const SampleFormat format{.type = SampleFormat::Type::int16, .sampleRate = 16000, .channels = 1};
  const std::string second(32000, '\x01');
  for (auto _ : state) {
    state.PauseTiming();
    auto recording = std::make_unique<VoiceRecording>(scratch.file(""), format);
    for (int i = 0; i < 900; ++i) recording->append(second);
    state.ResumeTiming();
    benchmark::DoNotOptimize(recording->finish().audio.size());
  }
}
BENCHMARK(FinishAtLimit)->Unit(benchmark::kMillisecond);

// A transcript placed at the caret in the middle of a draft of the given length (UTF-8 bytes of
// prose with some accents and emoji).
void PlaceInLongDraft(benchmark::State& state) {
  std::string draft;
  const char* const words[] = {"water", "the", "beds", "naïve", "\xF0\x9F\x8C\xB1", "fence"};
  for (std::size_t i = 0; draft.size() < static_cast<std::size_t>(state.range(0)); ++i) {
    draft += words[i % std::size(words)];
    draft += ' ';
  }
  const auto middle = static_cast<std::int64_t>(utf16(draft).size() / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(placeTranscript(draft, {.caret = middle, .blockCursor = true},
                                             "Summarise the meeting notes, please."));
  }
}
BENCHMARK(PlaceInLongDraft)->Arg(16 << 10)->Arg(32 << 10)->Arg(64 << 10)->Arg(128 << 10);

} // namespace
} // namespace quorl
