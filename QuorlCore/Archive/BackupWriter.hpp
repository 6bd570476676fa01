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
// - Nothing is written as a null: a chat without an id, or whose id is not UTF-8 (no read by the
//   mended id would find it), is left out, and the summary says so.
// - A damaged row never stops the backup (BackupWriter::entry): text is mended as the chat reader
//   mends it, details that don't decode are left off their message, a message that can't be read
//   is left out with the messages below it, a draft that doesn't decode is left out, and a chat
//   whose messages aren't a tree in order (`Tree::storableOrder`, which restore applies too) is
//   left out whole; the summary says what, of which chat, in a sentence each.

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
  // Chats written, and chats left out whole (without an id, or with a broken tree); chats whose
  // time in the Trash is over count as neither.
  std::int64_t chats = 0;
  std::int64_t chatsLeftOut = 0;
  std::int64_t attachments = 0;
  // Finished sentences for the user, one per thing left out.
  std::vector<std::string> notes;
};

// What one chat's entry left out or mended because its rows couldn't be read.
struct EntryDamage {
  // Messages whose rows couldn't be read, and the messages below them, which lose their parent.
  std::size_t unreadable = 0;
  std::size_t below = 0;
  // Messages written without their details.
  std::size_t withoutDetails = 0;
  // Drafts and draft revisions left out.
  std::size_t drafts = 0;
  // The messages aren't a tree in order: restore would refuse the entry.
  bool brokenTree = false;
  // The sentences for the summary, naming the chat; none for an undamaged one.
  [[nodiscard]] std::vector<std::string> notes(const Chat& chat) const;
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

  // One chat as its backup entry, read inside the caller's transaction, with what it left out.
  [[nodiscard]] ArchiveEntry entry(const std::string& chat, bool replicated, EntryDamage& damage);

 private:
  // The attachment's stored bytes as one JSON string of Base64, in pieces.
  void writeAttachment(const std::string& id, bool replicated, const Paths::FileSink& write);
  Library& library_;
};

} // namespace quorl
