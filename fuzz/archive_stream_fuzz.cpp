// Any bytes as a backup document: restoring them either adds chats or fails with a finished
// sentence that leaves the library and its temporary tables as they were. The reader's answer
// never depends on where the reads split the bytes.

#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Hands the text out a few bytes per read, so every value crosses read boundaries.
class Trickle : public quorl::ArchiveSource {
 public:
  explicit Trickle(std::string text) : text_(std::move(text)) {}
  void open() override { offset_ = 0; }
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, text_.size() - offset_, std::size_t{3}});
    std::memcpy(buffer, text_.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void close() override {}

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

std::unique_ptr<quorl::Library> library;

std::string outcome(quorl::ArchiveSource& source) {
  using namespace quorl;
  if (!library) library = Library::open(std::nullopt);
  std::string result;
  try {
    result = "added " + std::to_string(Restore(*library).restore(source, Date::fromUnix(0)).added);
  } catch (const AppError& e) {
    if (e.message().empty()) std::abort();
    result = e.message();
    if (library->query("SELECT 1 FROM chat LIMIT 1").size() != 0) std::abort();
  }
  if (!library->query("SELECT 1 FROM sqlite_temp_master WHERE name LIKE 'archive_%'").empty())
    std::abort();
  // A restore that added something leaves a library the next input should not see.
  if (!library->query("SELECT 1 FROM chat LIMIT 1").empty()) library.reset();
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quorl::ArchiveText whole(text);
  Trickle trickled(text);
  if (outcome(whole) != outcome(trickled)) std::abort();
  return 0;
}
