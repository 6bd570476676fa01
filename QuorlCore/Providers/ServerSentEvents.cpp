#include "QuorlCore/Providers/ServerSentEvents.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstring>

namespace quorl {

namespace {

[[noreturn]] void tooLarge() {
  throw AppError("The server sent an event larger than 16 MB.");
}

void appendText(std::string& out, std::string_view bytes) {
  if (isValidUTF8(bytes)) {
    out.append(bytes);
  } else {
    forEachCodePoint(bytes, [&](char32_t c) { appendUTF8(out, c); });
  }
}

} // namespace

std::size_t ServerSentEvents::receive(std::string_view bytes,
                                      FunctionRef<bool(std::string_view)> event) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* at = begin;
  while (at < end) {
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (!feed) {
      if (line_.size() + (end - at) > kMostEventBytes) tooLarge();
      line_.append(at, end);
      return bytes.size();
    }
    bool goOn;
    if (line_.empty()) {
      // The common case: the whole line lies in this buffer and is read where it is.
      goOn = finishLine(std::string_view(at, feed), event);
    } else {
      if (line_.size() + (feed - at) > kMostEventBytes) tooLarge();
      line_.append(at, feed);
      goOn = finishLine(line_, event);
      line_.clear();
    }
    at = feed + 1;
    if (!goOn) return static_cast<std::size_t>(at - begin);
  }
  return bytes.size();
}

std::optional<std::string> ServerSentEvents::receive(char byte) {
  std::optional<std::string> result;
  receive(std::string_view(&byte, 1), [&](std::string_view data) {
    result.emplace(data);
    return true;
  });
  return result;
}

bool ServerSentEvents::finishLine(std::string_view line,
                                  FunctionRef<bool(std::string_view)> event) {
  if (line.size() > kMostEventBytes) tooLarge();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    if (!hasData_) return true;
    hasData_ = false;
    const bool goOn = event(data_);
    data_.clear();
    return goOn;
  }
  // Only the data's bytes need decoding: "data:" is ASCII, and an ASCII byte never belongs to an
  // ill-formed sequence, so decoding the value alone gives what decoding the whole line would.
  if (line.size() < 5 || std::memcmp(line.data(), "data:", 5) != 0) return true;
  line.remove_prefix(5);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // Decoding never shrinks bytes, so this refuses before copying what could only fail after.
  if (data_.size() + hasData_ + line.size() > kMostEventBytes) tooLarge();
  if (hasData_) data_.push_back('\n');
  hasData_ = true;
  appendText(data_, line);
  if (data_.size() > kMostEventBytes) tooLarge();
  return true;
}

} // namespace quorl
