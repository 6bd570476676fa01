/*
 * Opens the default audio input and feeds its samples into a `VoiceRecording`. `start` picks a
 * format, makes the recorder, then starts the source, whose `readyRead` signal drives `take`.
 * `stop` collects the last bytes and hands back the finished take, while `cancel` drops
 * everything. A source that has stopped by itself leaves `recorder_` in place, so the take can
 * still be finished.
 */
#include "Quorl/Composer/Widgets/QtMicrophone.hpp"

#include "Quorl/Composer/VoiceRecording.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "QuorlCore/Platform/AppError.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <exception>
#include <optional>

namespace quorl {

namespace microphone_detail {

// A sample format outside these four, or a rate or channel count that is not positive, gives no
// value, and `start` then fails before making a recorder.
std::optional<SampleFormat> sampleFormat(const QAudioFormat& format) {
  SampleFormat out{.sampleRate = format.sampleRate(), .channels = format.channelCount()};
  switch (format.sampleFormat()) {
  case QAudioFormat::UInt8:
    out.type = SampleFormat::Type::uint8;
    break;
  case QAudioFormat::Int16:
    out.type = SampleFormat::Type::int16;
    break;
  case QAudioFormat::Int32:
    out.type = SampleFormat::Type::int32;
    break;
  case QAudioFormat::Float:
    out.type = SampleFormat::Type::float32;
    break;
  default:
    return std::nullopt;
  }
  if (out.sampleRate <= 0 || out.channels <= 0) return std::nullopt;
  return out;
}

} // namespace microphone_detail

QtMicrophone::QtMicrophone(Scheduler& scheduler, std::filesystem::path folder)
    : scheduler_(scheduler), folder_(std::move(folder)) {
  // With an error code `temp_directory_path` doesn't throw; it reports failure through `error`,
  // and "/tmp" then stands in.
  if (folder_.empty()) {
    std::error_code error;
    folder_ = std::filesystem::temp_directory_path(error);
    if (error) folder_ = "/tmp";
  }
}

QtMicrophone::~QtMicrophone() {
  cancel();
}

void QtMicrophone::start(std::function<void(Result<void>)> done) {
  // A take still held is dropped first, so a second `start` begins afresh.
  cancel();
  // The outcome is posted to the scheduler, so `done` doesn't run inside `start`. The lambda moves
  // `done` away, so it may be called once and the caller has to return after it.
  auto fail = [this, &done](std::string sentence) {
    scheduler_.post([done = std::move(done), sentence = std::move(sentence)] {
      done(Result<void>::failure(std::make_exception_ptr(AppError(sentence))));
    });
  };
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) {
    fail(std::string(Dictation::noMicrophone));
    return;
  }
  // 16 kHz mono is what is stored; a device that offers only its own format is converted.
  QAudioFormat wanted;
  wanted.setSampleRate(VoiceRecording::sampleRate);
  wanted.setChannelCount(1);
  wanted.setSampleFormat(QAudioFormat::Int16);
  const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
  const std::optional<SampleFormat> samples = microphone_detail::sampleFormat(format);
  if (!samples) {
    fail(std::string(Dictation::noMicrophone));
    return;
  }
  try {
    // The recorder is made before the source, so a recorder that throws is reported without the
    // device having been started.
    recorder_ = std::make_unique<VoiceRecording>(folder_, *samples);
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  source_ = std::make_unique<QAudioSource>(device, format);
  input_ = source_->start();
  // A refused device may show as a null stream, an error or an already stopped state. `cancel`
  // then also drops the recorder made above.
  if (!input_ || source_->error() != QAudio::NoError || source_->state() == QAudio::StoppedState) {
    cancel();
    fail(std::string(Dictation::noMicrophone));
    return;
  }
  QObject::connect(input_.data(), &QIODevice::readyRead, input_.data(), [this] { take(); });
  scheduler_.post([done = std::move(done)] { done(Result<void>()); });
}

void QtMicrophone::take() {
  if (!recorder_ || !input_) return;
  try {
    const QByteArray bytes = input_->readAll();
    recorder_->append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  } catch (const std::exception&) {
    // The disk refused more: the take ends here and keeps what was written.
    if (source_) source_->stop();
    return;
  }
  // The recorder stops by itself at the limit; the take waits for the user's toggle.
  if (recorder_->isFull() && source_) source_->stop();
}

Microphone::Take QtMicrophone::stop() {
  if (!recorder_) throw AppError("Nothing was recorded");
  if (source_ && source_->state() != QAudio::StoppedState) {
    // Bytes that have arrived since the last `readyRead` are read before the source stops, or the
    // end of the take would be lost.
    take();
    source_->stop();
  }
  source_.reset();
  // Ownership leaves the member before `finish`, so the microphone holds no take afterwards even
  // if `finish` throws.
  std::unique_ptr<VoiceRecording> recorder = std::move(recorder_);
  return recorder->finish();
}

void QtMicrophone::cancel() {
  if (source_) source_->stop();
  source_.reset();
  recorder_.reset();
}

double QtMicrophone::level() const {
  // A source stopped at the limit or by a failed write reads as 0, though the take is still held.
  const bool recording = recorder_ && source_ && source_->state() != QAudio::StoppedState;
  return recording ? recorder_->level() : 0;
}

} // namespace quorl
