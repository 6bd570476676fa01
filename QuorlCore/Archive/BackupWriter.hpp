#pragma once

// Writes the whole library as one backup document, streamed.
//
// Invariants kept here (BackupWriter::write):
// - The document is one snapshot: every read runs inside one library transaction (a plain BEGIN
//   on a reader), which only reads.
// - Memory holds one entry, or one piece of one attachment, at a time: attachment bytes are read
//   incrementally and handed on as Base64 in pieces, so neither the library nor its largest
//   attachment is ever held whole.
// - A file destination is replaced only by a complete document (`Paths::replaceFile`: a private
//   temporary file beside it, flushed, renamed, the folder flushed); any failure leaves it as it
//   was.
// - Nothing is written as a null: a chat without an id is left out, and the summary says so.

#include "QuorlCore/Archive/BackupDocument.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorl {

// What a written backup holds, and what it had to leave out.
struct BackupSummary {
  int version = 1;
  std::int64_t chats = 0;
  std::int64_t attachments = 0;
  // Finished sentences for the user, one per thing left out.
  std::vector<std::string> notes;
};

class BackupWriter {
 public:
  explicit BackupWriter(Library& library) : library_(library) {}

  // The document, handed to `write` in pieces and in order. `now` decides which Trash lifetimes
  // are over. Throws the first failure of the library or of `write`; the sink has then received
  // an incomplete document.
  BackupSummary write(Date now, const Paths::FileSink& write);
  // The document as a private file (0600) that replaces `destination` only once it is whole.
  BackupSummary backup(const std::filesystem::path& destination, Date now);

  // One chat as its backup entry, read inside the caller's transaction.
  [[nodiscard]] ArchiveEntry entry(const std::string& chat, bool replicated);

 private:
  // The attachment's stored bytes as one JSON string of Base64, in pieces.
  void writeAttachment(const std::string& id, bool replicated, const Paths::FileSink& write);
  Library& library_;
};

} // namespace quorl
