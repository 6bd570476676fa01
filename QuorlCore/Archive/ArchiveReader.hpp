#pragma once

// Reads a backup document as a stream and stages it into temporary tables, so that restore never
// holds the document: `archive_entry` (one raw entry per row, in document order),
// `archive_asset` (attachment id; its bytes and their digest, or, for bytes that hash to the id,
// no bytes and whether the library gained the row; whether restore used it) and
// `archive_encoding` (attachment id, digest of its compacted bytes).
//
// Invariants kept here (stageArchive):
// - Memory holds one 64 KiB buffer, the one value being cut out (an entry, or the bytes of one
//   attachment, decoded as they are read), the names of the top-level members and the settings
//   map; nothing else of the document.
// - An attachment's bytes are written once: bytes that hash to their id go straight into the
//   library's `asset` (a row it lacked is noted as added), since no encoding can change what they
//   restore to; only the others (compacted or damaged) are staged, as "encodings" may come last.
// - The framing is checked whole before anything is restored: one object, each top-level member
//   at most once, "version", "entries", "assets" and "settings" present, a version of 1 to 3 that
//   agrees with "encodings", and nothing after the object but white space.
// - Staging writes only its temporary tables and attachment rows the library lacked, inside the
//   caller's transaction, whose rollback removes both; dropArchiveStaging removes the added rows
//   that no restored chat used. The source is closed on every path.

#include "QuorlCore/Store/Library.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// Where a document is read from. `read` fills up to `size` bytes and returns the count, 0 at the
// end; failures throw AppError with a finished sentence.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual void open() = 0;
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  virtual void close() = 0;
};

class ArchiveFile : public ArchiveSource {
 public:
  explicit ArchiveFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ArchiveFile() override { close(); }
  void open() override;
  std::size_t read(char* buffer, std::size_t size) override;
  void close() override;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class ArchiveText : public ArchiveSource {
 public:
  explicit ArchiveText(std::string text) : text_(std::move(text)) {}
  void open() override { offset_ = 0; }
  std::size_t read(char* buffer, std::size_t size) override;
  void close() override {}

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Setting key to its JSON text.
using ArchiveSettings = std::map<std::string, std::string>;

// Opens the source, creates and fills the staging tables inside the caller's transaction, closes
// the source, and returns the settings. "Invalid backup JSON" for a document that is not one,
// "Unsupported backup version" for a version other than 1, 2 or 3.
ArchiveSettings stageArchive(Library& library, ArchiveSource& source);
// One staged entry taken apart, so that a chat of any length is decoded one message at a time:
// the entry's other members as an object of their own (with "messages" empty), and where each
// message's text lies in the entry (offset, length), in order. An entry whose "messages" is not
// an array keeps it in `rest`, for the decoder to refuse.
struct EntryParts {
  std::string rest;
  std::vector<std::pair<std::size_t, std::size_t>> messages;
};
// "Invalid backup JSON" for text that is not one JSON value.
EntryParts splitEntry(std::string_view entry);
// Removes the attachments staging added that no restored chat used, and drops the staging tables.
void dropArchiveStaging(Library& library);

} // namespace quorl
