#pragma once

// One dictation take on disk: the samples the microphone delivers, turned into 16 kHz mono 16-bit
// PCM as they arrive and appended to an owner-only WAV file in the temporary directory, with the
// input level and the recorded time beside them.
//
// Invariants kept here:
// - The file exists from construction until `finish` or destruction, whichever comes first, and
//   is readable by its owner alone (created 0600 with O_EXCL, so never someone else's file).
// - No more than `limitSeconds` of audio is kept: later samples are dropped (`append`).
// - The header's sizes match the samples written once `finish` completes it.

#include "QuorlCore/Providers/VoiceInput.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorl {

// What the audio device delivers: interleaved frames of `channels` samples.
struct SampleFormat {
  enum class Type { uint8, int16, int32, float32 };
  Type type = Type::int16;
  int sampleRate = 16000;
  int channels = 1;

  int bytesPerFrame() const;
  friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

// How dictation's takes are stored: the container, the sample rate, one channel and the sample
// size.
struct RecordingSettings {
  std::string format;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

class VoiceRecording {
 public:
  static constexpr int sampleRate = 16000;
  // The recorder stops by itself after 15 minutes.
  static constexpr double limitSeconds = 900;
  // A take this short or shorter is a slip of the finger, not speech.
  static constexpr double shortestSeconds = 0.3;
  static constexpr std::string_view filePrefix = "quorl-voice-";

  static RecordingSettings recordingSettings(int rate);
  // The input level from a signal's average power: -50 dB and quieter read as 0, 0 dB as 1.
  static double levelForPower(double decibels);

  // Creates "quorl-voice-<UUID>.wav" in `folder`; throws AppError with the system's reason when
  // it can't.
  VoiceRecording(const std::filesystem::path& folder, SampleFormat input);
  // Deletes the file when `finish` has not.
  ~VoiceRecording();
  VoiceRecording(const VoiceRecording&) = delete;
  VoiceRecording& operator=(const VoiceRecording&) = delete;

  // Converts and appends captured bytes in the input format; a partial frame waits for the rest.
  // Throws AppError when the file can't be written.
  void append(std::string_view bytes);
  // The limit was reached: nothing more is kept.
  bool isFull() const { return written_ >= limit(); }
  double seconds() const { return static_cast<double>(written_) / sampleRate; }
  // Of the samples appended last, 0 to 1.
  double level() const { return level_; }
  const std::filesystem::path& file() const { return file_; }

  // Completes the header and hands back the take as WAV bytes, then deletes the file, also when
  // this fails. Throws "Recording too short" for a take of 0.3 s or less (unless the limit ended
  // it), and the system's reason when the file can't be read.
  Microphone::Take finish();

 private:
  static std::uint64_t limit() { return static_cast<std::uint64_t>(limitSeconds * sampleRate); }
  void emit(double sample);
  void flush();
  void remove();

  std::filesystem::path file_;
  int fd_ = -1;
  SampleFormat input_;
  // Frames of input per output sample, and where the current output sample's window ends.
  double step_ = 1;
  double windowEnd_ = 1;
  double consumed_ = 0;
  double sum_ = 0;
  int count_ = 0;
  double last_ = 0;
  std::string partial_;
  std::string pending_;
  std::uint64_t written_ = 0;
  double level_ = 0;
};

} // namespace quorl
