#pragma once

// Dictation into the composer: one toggle starts the microphone, the next stops it and sends the
// take to a transcription model; the text that comes back goes to the caller.
//
// Invariants kept here (VoiceInput.cpp):
// - At most one start-up or transcription is in flight: a toggle while one is cancels it.
// - A cancelled start-up or transcription never changes the state, reports or delivers text.
//   A microphone start that succeeds after its cancellation is discarded at once, unless a newer
//   start-up or recording owns the microphone by then, so nothing is left recording unseen.
// - `state` is `recording` only while the microphone records a take this object will stop or
//   discard.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

// The audio input the application supplies.
class Microphone {
 public:
  // A finished recording: the audio bytes and the name of their container ("wav", "m4a").
  struct Take {
    std::string audio;
    std::string format;
  };

  virtual ~Microphone() = default;
  // Obtains permission if needed and begins recording; `done` reports once, on the main queue,
  // with a failure whose message is a sentence for the user.
  virtual void start(std::function<void(Result<void>)> done) = 0;
  // Ends the recording. Throws AppError with a sentence when there is nothing usable.
  virtual Take stop() = 0;
  // Stops any recording and throws the take away; harmless when nothing records.
  virtual void cancel() = 0;
  // The current input level, 0 to 1.
  virtual double level() const = 0;
  // The length of the take so far, in seconds, when the microphone knows it.
  virtual std::optional<double> recordedDuration() const { return std::nullopt; }
};

// A microphone whose device is a file: recording "captures" the file's audio as it is when the
// recording stops. For runs without audio hardware (tests, the live check).
class FileMicrophone final : public Microphone {
 public:
  FileMicrophone(Scheduler& scheduler, std::filesystem::path device)
      : scheduler_(scheduler), device_(std::move(device)) {}

  void start(std::function<void(Result<void>)> done) override;
  Take stop() override;
  void cancel() override { recording_ = false; }
  double level() const override { return recording_ ? 0.5 : 0; }
  bool isRecording() const { return recording_; }

 private:
  Scheduler& scheduler_;
  std::filesystem::path device_;
  bool recording_ = false;
};

struct VoiceState {
  enum class Kind { idle, asking, recording, transcribing };
  Kind kind = Kind::idle;
  // When the recording began (`recording` only).
  Instant since{};

  static VoiceState idle() { return {}; }
  friend bool operator==(const VoiceState&, const VoiceState&) = default;
};

class VoiceInput {
 public:
  using Receive = std::function<void(const std::string& text, const std::string& audio)>;
  using Report = std::function<void(const std::string& sentence)>;

  VoiceInput(Scheduler& scheduler, std::shared_ptr<Microphone> microphone);
  ~VoiceInput();
  VoiceInput(const VoiceInput&) = delete;
  VoiceInput& operator=(const VoiceInput&) = delete;

  // Observed by the dictation control; notifies only on a change.
  Observable<VoiceState> state;

  double level() const { return microphone_->level(); }
  std::optional<double> recordedDuration() const { return microphone_->recordedDuration(); }

  // Idle: starts recording (or reports `missingKey` when the service is not ready). Recording:
  // stops and transcribes with `model`, handing the text and audio to `receive`. Starting or
  // transcribing: cancels. Every problem goes to `report`. `transport` must outlive the
  // transcription it starts.
  void toggle(Transport& transport, std::string model, std::string missingKey, Receive receive,
              Report report);
  // Cancels what is in flight, discards the take and returns to idle.
  void cancel();

 private:
  void begin(Transport& transport, std::string missingKey, Report report);
  void transcribe(Transport& transport, std::string model, Receive receive, Report report);

  Scheduler& scheduler_;
  std::shared_ptr<Microphone> microphone_;
  // The token of the start-up or transcription in flight.
  std::optional<CancellationToken> task_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorl
