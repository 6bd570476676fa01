/*
 * Runs dictation as a small state machine and supplies a microphone backed by a file. A toggle
 * leads to `begin` from idle, to `transcribe` from recording and to `cancel` from the two waiting
 * states. `begin` and `transcribe` put a fresh token in `task_`, post their work to the scheduler,
 * and test `alive_` and the token in their callbacks before changing anything. This relies on
 * copies of a token sharing one cancelled state.
 */
#include "QuorlCore/Providers/VoiceInput.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <fstream>
#include <sstream>

namespace quorl {

namespace {

std::string describe(const std::exception_ptr& error) {
  return errorText(error, "Something went wrong.");
}

} // namespace

// ---- A file as the device ----------------------------------------------------------------------

void FileMicrophone::start(std::function<void(Result<void>)> done) {
  std::error_code error;
  const bool readable = std::filesystem::is_regular_file(device_, error);
  // Set before the posted report runs, so a `cancel` in between clears it and a following `stop`
  // throws.
  if (readable) recording_ = true;
  // The closure holds copies and not `this`, so it can still report after the microphone object is
  // gone.
  scheduler_.post([done = std::move(done), readable, device = device_] {
    if (readable) {
      done(Result<void>());
    } else {
      done(Result<void>::failure(std::make_exception_ptr(
          AppError("The microphone isn’t available: " + device.string() + " can’t be read."))));
    }
  });
}

Microphone::Take FileMicrophone::stop() {
  if (!recording_) throw AppError("Nothing was recorded");
  recording_ = false;
  std::ifstream in(device_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string audio = bytes.str();
  if (!in || audio.empty()) throw AppError("Nothing was recorded");
  // The lowercased extension without its dot names the format: `note.M4A` gives "m4a", and a file
  // without an extension counts as "wav".
  std::string format = asciiLowercased(device_.extension().string());
  if (!format.empty()) format.erase(0, 1);
  return Take{std::move(audio), format.empty() ? "wav" : format};
}

// ---- The control's state -----------------------------------------------------------------------

VoiceInput::VoiceInput(Scheduler& scheduler, std::shared_ptr<Microphone> microphone)
    : scheduler_(scheduler), microphone_(std::move(microphone)) {}

// Queued callbacks hold their own pointer to this flag, so clearing it makes them return before
// they use the destroyed object.
VoiceInput::~VoiceInput() {
  *alive_ = false;
  if (task_) task_->cancel();
}

void VoiceInput::toggle(Transport& transport, std::string model, std::string missingKey,
                        Receive receive, Report report) {
  switch (state.get().kind) {
  case VoiceState::Kind::asking:
  case VoiceState::Kind::transcribing:
    cancel();
    return;
  case VoiceState::Kind::idle:
    begin(transport, std::move(missingKey), std::move(report));
    return;
  case VoiceState::Kind::recording:
    transcribe(transport, std::move(model), std::move(receive), std::move(report));
    return;
  }
}

void VoiceInput::begin(Transport& transport, std::string missingKey, Report report) {
  if (!transport.ready()) {
    report(missingKey);
    return;
  }
  CancellationToken token;
  task_ = token;
  state.set(VoiceState{VoiceState::Kind::asking});
  scheduler_.post([this, alive = alive_, token, report = std::move(report)] {
    if (!*alive || token.isCancelled()) return;
    // The callback holds its own pointer to the microphone because it may have to cancel it after
    // this object is gone. `owned` tests `*alive` first for the same reason.
    microphone_->start(
        [this, alive, token, report, microphone = microphone_](Result<void> started) {
          if (!*alive || token.isCancelled()) {
            // The user gave up while the microphone was starting: it must not go on recording,
            // unless a newer start-up or recording owns it by now.
            const bool owned = *alive && (state.get().kind == VoiceState::Kind::asking ||
                                          state.get().kind == VoiceState::Kind::recording);
            if (started.ok() && !owned) microphone->cancel();
            return;
          }
          task_.reset();
          if (started.ok()) {
            state.set(VoiceState{VoiceState::Kind::recording, scheduler_.now()});
          } else {
            state.set(VoiceState::idle());
            report(describe(started.error()));
          }
        });
  });
}

void VoiceInput::transcribe(Transport& transport, std::string model, Receive receive,
                            Report report) {
  Microphone::Take take;
  try {
    // `stop` runs within the toggle itself, so a take with nothing usable ends in idle at once.
    // There is no token to clear, as `begin` dropped its own when recording started.
    take = microphone_->stop();
  } catch (const std::exception& e) {
    state.set(VoiceState::idle());
    report(e.what());
    return;
  }
  CancellationToken token;
  task_ = token;
  state.set(VoiceState{VoiceState::Kind::transcribing});
  scheduler_.post([this, alive = alive_, token, &transport, take = std::move(take),
                   model = std::move(model), receive = std::move(receive),
                   report = std::move(report)]() mutable {
    if (!*alive || token.isCancelled()) return;
    // Copied before the take is moved into the request, because `receive` gets the audio along
    // with the text.
    std::string audio = take.audio;
    transport.transcribe(std::move(take.audio), std::move(take.format), std::move(model), token,
                         [this, alive, token, audio = std::move(audio),
                          receive = std::move(receive),
                          report = std::move(report)](Result<std::string> heard) {
                           if (!*alive || token.isCancelled()) return;
                           // The job is closed before `receive` or `report` runs, so a toggle made
                           // from either starts a new recording instead of cancelling.
                           task_.reset();
                           state.set(VoiceState::idle());
                           if (heard.ok()) {
                             receive(heard.value(), audio);
                           } else {
                             report("Transcription failed: " + describe(heard.error()));
                           }
                         });
  });
}

void VoiceInput::cancel() {
  if (task_) {
    task_->cancel();
    task_.reset();
  }
  microphone_->cancel();
  state.set(VoiceState::idle());
}

} // namespace quorl
