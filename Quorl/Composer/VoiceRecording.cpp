/*
 * Turns the microphone's raw bytes into a 16 kHz mono WAV take on disk and hands it back in
 * memory. The constructor creates the file with a header for zero samples; `append` decodes whole
 * frames, averages them into output samples and passes these through `emit` to a buffer that
 * `flush` writes behind the header. `finish` writes the header again with the real count and reads
 * the file back. `fd_` doubles as the state: once `remove` has set it to -1, `append` does nothing
 * and `finish` throws.
 */
#include "Quorl/Composer/VoiceRecording.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace quorl {

namespace recording_detail {

constexpr std::size_t headerSize = 44;

std::string systemReason() {
  return std::system_category().message(errno);
}

void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A canonical PCM WAV header for `samples` 16-bit mono samples.
std::string waveHeader(std::uint64_t samples) {
  // The cast can't overflow: `emit` stops at 900 s × 16000 = 14,400,000 samples, which is
  // 28,800,000 bytes.
  const auto data = static_cast<std::uint32_t>(samples * 2);
  std::string h;
  h += "RIFF";
  putLittleEndian(h, 36 + data, 4);
  h += "WAVEfmt ";
  putLittleEndian(h, 16, 4);
  putLittleEndian(h, 1, 2); // PCM
  putLittleEndian(h, 1, 2); // mono
  putLittleEndian(h, VoiceRecording::sampleRate, 4);
  putLittleEndian(h, VoiceRecording::sampleRate * 2, 4);
  putLittleEndian(h, 2, 2);
  putLittleEndian(h, 16, 2);
  h += "data";
  putLittleEndian(h, data, 4);
  return h;
}

// Loops because `pwrite` may take fewer bytes than asked or be interrupted by a signal. It writes
// at a given offset, so the header can be rewritten after the samples.
void writeAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError("Couldn’t write the recording: " + systemReason() + ".");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
}

// One sample of the input as a value from -1 to 1.
double decodeSample(const unsigned char* p, SampleFormat::Type type) {
  switch (type) {
  case SampleFormat::Type::uint8:
    // Silence is at 128: 0 reads as -1, 255 as about 0.99.
    return (static_cast<double>(p[0]) - 128.0) / 128.0;
  case SampleFormat::Type::int16: {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return v / 32768.0;
  }
  case SampleFormat::Type::int32: {
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u) / 2147483648.0;
  }
  case SampleFormat::Type::float32: {
    float f;
    // The bytes may not be aligned for a float, hence the copy. NaN or infinity counts as silence,
    // or one such sample would spoil the running sum and the level.
    std::memcpy(&f, p, sizeof f);
    return std::isfinite(f) ? std::clamp(static_cast<double>(f), -1.0, 1.0) : 0.0;
  }
  }
  return 0;
}

int bytesPerSample(SampleFormat::Type type) {
  switch (type) {
  case SampleFormat::Type::uint8:
    return 1;
  case SampleFormat::Type::int16:
    return 2;
  case SampleFormat::Type::int32:
  case SampleFormat::Type::float32:
    return 4;
  }
  return 2;
}

} // namespace recording_detail

int SampleFormat::bytesPerFrame() const {
  return recording_detail::bytesPerSample(type) * std::max(channels, 1);
}

RecordingSettings VoiceRecording::recordingSettings(int rate) {
  return RecordingSettings{.format = "wav", .sampleRate = rate, .channels = 1, .bitsPerSample = 16};
}

double VoiceRecording::levelForPower(double decibels) {
  // Written as a negation so that NaN also reads as 0. Above that the scale is linear: -25 dB
  // gives 0.5.
  if (!(decibels > -50)) return 0;
  return std::min((decibels + 50) / 50, 1.0);
}

VoiceRecording::VoiceRecording(const std::filesystem::path& folder, SampleFormat input)
    : input_(input) {
  if (input_.sampleRate <= 0 || input_.channels <= 0) {
    throw AppError("The microphone offers no audio format that can be recorded.");
  }
  // 48000 Hz gives 3 input frames per output sample, 8000 Hz gives 0.5.
  step_ = static_cast<double>(input_.sampleRate) / sampleRate;
  windowEnd_ = step_;
  file_ = folder / (std::string(filePrefix) + newID() + ".wav");
  fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw AppError("Couldn’t create the recording in " + folder.string() + ": " +
                   recording_detail::systemReason() + ".");
  }
  try {
    recording_detail::writeAll(fd_, recording_detail::waveHeader(0), 0);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the file has to go here.
    remove();
    throw;
  }
}

VoiceRecording::~VoiceRecording() {
  remove();
}

void VoiceRecording::remove() {
  // A second call does nothing: the destructor comes here again after `finish` has removed the
  // file.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

void VoiceRecording::emit(double sample) {
  if (isFull()) return;
  const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32767));
  const auto bits = static_cast<std::uint16_t>(value);
  pending_ += static_cast<char>(bits & 0xFF);
  pending_ += static_cast<char>(bits >> 8);
  ++written_;
}

void VoiceRecording::flush() {
  if (pending_.empty() || fd_ < 0) return;
  // `written_` already counts the pending samples, so their bytes are taken off: with 100 samples
  // written and 40 bytes pending, the block starts at 44 + 200 - 40 = 204.
  const auto at =
      static_cast<off_t>(recording_detail::headerSize + (written_ * 2 - pending_.size()));
  std::string bytes = std::move(pending_);
  pending_.clear();
  recording_detail::writeAll(fd_, bytes, at);
}

void VoiceRecording::append(std::string_view bytes) {
  if (fd_ < 0 || isFull()) return;
  const int frame = input_.bytesPerFrame();
  const int sampleBytes = recording_detail::bytesPerSample(input_.type);
  partial_.append(bytes);
  const std::size_t frames = partial_.size() / static_cast<std::size_t>(frame);
  const auto* data = reinterpret_cast<const unsigned char*>(partial_.data());
  double power = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    double mono = 0;
    for (int c = 0; c < input_.channels; ++c) {
      mono += recording_detail::decodeSample(data + f * frame + c * sampleBytes, input_.type);
    }
    mono /= input_.channels;
    power += mono * mono;
    // Each output sample is the mean of the input frames its window covers: a plain low-pass
    // that keeps a 48 kHz device from folding its highs into speech. A slower device repeats.
    sum_ += mono;
    ++count_;
    consumed_ += 1;
    // At 48 kHz one sample leaves after every third frame. At 8 kHz the loop runs twice per frame,
    // and the second time `count_` is 0, so `last_` is repeated. The small tolerance absorbs
    // rounding from adding `step_` over and over.
    while (consumed_ >= windowEnd_ - 1e-9) {
      const double sample = count_ > 0 ? sum_ / count_ : last_;
      emit(sample);
      last_ = sample;
      sum_ = 0;
      count_ = 0;
      windowEnd_ += step_;
    }
  }
  partial_.erase(0, frames * static_cast<std::size_t>(frame));
  if (frames > 0) {
    // An RMS of 0.1 is -20 dB, which gives a level of 0.6.
    const double rms = std::sqrt(power / static_cast<double>(frames));
    level_ = rms > 0 ? levelForPower(20 * std::log10(rms)) : 0;
  }
  flush();
}

Microphone::Take VoiceRecording::finish() {
  // Runs on each way out, also when something below throws; the returned take is already built by
  // then.
  struct Removal {
    VoiceRecording& recording;
    ~Removal() { recording.remove(); }
  } removal{*this};
  if (fd_ < 0) throw AppError("Nothing was recorded");
  // 0.3 s is 4800 samples: 4800 are refused, 4801 pass.
  if (!isFull() && seconds() <= shortestSeconds) throw AppError("Recording too short");
  flush();
  recording_detail::writeAll(fd_, recording_detail::waveHeader(written_), 0);
  std::string audio(recording_detail::headerSize + written_ * 2, '\0');
  std::size_t done = 0;
  while (done < audio.size()) {
    const ssize_t n =
        ::pread(fd_, audio.data() + done, audio.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw AppError("Couldn’t read the recording: " +
                     (n < 0 ? recording_detail::systemReason() : std::string("it ended early")) +
                     ".");
    }
    done += static_cast<std::size_t>(n);
  }
  return Microphone::Take{std::move(audio), "wav"};
}

} // namespace quorl
