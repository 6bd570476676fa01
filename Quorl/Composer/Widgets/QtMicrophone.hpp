#pragma once

// The desktop's microphone for dictation, through Qt Multimedia's audio source (PulseAudio or
// PipeWire underneath). Each take is written as it arrives to an owner-only WAV file, 16 kHz
// mono 16-bit PCM, in the temporary directory (`VoiceRecording`), and the file goes when the take
// ends. Qt 6.4 has no permission question for audio on this desktop; a device that can't be opened
// is reported like a missing one.

#include "QuorlCore/Providers/VoiceInput.hpp"

#include <QPointer>

#include <filesystem>
#include <memory>

class QAudioSource;
class QIODevice;

namespace quorl {

class VoiceRecording;

class QtMicrophone final : public Microphone {
 public:
  // Takes are written in `folder`, the system's temporary directory unless given.
  explicit QtMicrophone(Scheduler& scheduler, std::filesystem::path folder = {});
  ~QtMicrophone() override;
  QtMicrophone(const QtMicrophone&) = delete;
  QtMicrophone& operator=(const QtMicrophone&) = delete;

  void start(std::function<void(Result<void>)> done) override;
  Take stop() override;
  void cancel() override;
  double level() const override;

  // The take being recorded, while there is one.
  const VoiceRecording* recorder() const { return recorder_.get(); }

 private:
  void take();

  Scheduler& scheduler_;
  std::filesystem::path folder_;
  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> input_;
  std::unique_ptr<VoiceRecording> recorder_;
};

} // namespace quorl
