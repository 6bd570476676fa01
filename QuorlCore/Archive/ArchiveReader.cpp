#include "QuorlCore/Archive/ArchiveReader.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/BackupDocument.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

namespace quorl {

void ArchiveFile::open() {
  close();
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    throw AppError("Couldn’t open the backup " + path_.filename().string() + ": " +
                   std::strerror(errno) + ".");
}

std::size_t ArchiveFile::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR)
      throw AppError("Couldn’t read the backup " + path_.filename().string() + ": " +
                     std::strerror(errno) + ".");
  }
}

void ArchiveFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t ArchiveText::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, text_.size() - offset_);
  std::memcpy(buffer, text_.data() + offset_, count);
  offset_ += count;
  return count;
}

namespace {

[[noreturn]] void invalid() {
  throw AppError(std::string(backup::invalidJSON));
}

// Walks the top level of a document and cuts out one JSON value at a time. It checks only the
// nesting of brackets and strings; each value is decoded by the JSON layer once cut out.
class ArchiveStream {
 public:
  explicit ArchiveStream(ArchiveSource& source) : source_(source), buffer_(65536, '\0') {}

  // The next byte, unread; none at the end.
  std::optional<char> peek() {
    if (index_ == end_) {
      before_ += end_;
      index_ = 0;
      end_ = source_.read(buffer_.data(), buffer_.size());
      if (end_ == 0) return std::nullopt;
    }
    return buffer_[index_];
  }
  // The next byte that is not white space (tab, line feed, carriage return, space), unread.
  std::optional<char> token() {
    for (;;) {
      auto byte = peek();
      if (!byte || (*byte != '\t' && *byte != '\n' && *byte != '\r' && *byte != ' ')) return byte;
      ++index_;
    }
  }
  void consume() { ++index_; }
  // Bytes consumed since the start of the source.
  [[nodiscard]] std::size_t position() const { return before_ + index_; }
  // Consumes the structural byte `expected`, or fails.
  void expect(char expected) {
    if (token() != expected) invalid();
    consume();
  }

  // The raw bytes of the next value, consumed. A string, array or object is scanned to its
  // matching end, which must come before the end of the input; a scalar runs to the next white
  // space or structural byte.
  std::string value() {
    auto first = token();
    if (!first) invalid();
    std::string out;
    if (*first == '"' || *first == '[' || *first == '{') {
      scan(out, false);
    } else {
      for (;;) {
        auto byte = peek();
        if (!byte || static_cast<unsigned char>(*byte) <= 0x20 || *byte == ',' || *byte == ']' ||
            *byte == '}')
          break;
        out.push_back(*byte);
        consume();
      }
    }
    if (out.empty()) invalid();
    return out;
  }

  // The next value decoded as a string.
  std::string string() { return decodedString(value()); }

  // The next value, a string of Base64 text, decoded into `bytes` (replacing what they held);
  // false when the text is not canonical Base64. Plain text is decoded straight from the read
  // buffer, so an attachment's text is never held and its bytes are written once; a string with
  // escapes or other bytes is read whole and decoded by the JSON layer.
  bool base64String(std::string& bytes) {
    bytes.clear();
    if (token() != '"') return decodeBase64(string(), bytes);
    consume();
    char group[4]; // letters of a group that a refill split
    std::size_t held = 0;
    for (;;) {
      if (index_ == end_ && !peek()) invalid();
      const char* start = buffer_.data() + index_;
      const char* stop = buffer_.data() + end_;
      const char* at = std::find_if_not(start, stop, isBase64Letter);
      const char* next = start;
      while (held > 0 && held < 4 && next < at) group[held++] = *next++;
      // Letters of the alphabet only: these always decode.
      if (held == 4) {
        base64AppendGroups({group, 4}, bytes);
        held = 0;
      }
      const auto whole = static_cast<std::size_t>(at - next) / 4 * 4;
      base64AppendGroups({next, whole}, bytes);
      for (next += whole; next < at;) group[held++] = *next++;
      index_ += static_cast<std::size_t>(at - start);
      if (at == stop) continue;
      if (*at == '"') {
        consume();
        return held == 0;
      }
      std::string rest(group, held);
      if (*at == '=') {
        // Padding ends the text: one or two "=" completing the last group, then the quote.
        while (rest.size() < 4 && peek() == '=') {
          rest.push_back('=');
          consume();
        }
        if (rest.size() == 4 && peek() == '"') {
          consume();
          auto last = base64Decode(rest);
          if (!last) return false;
          bytes += *last;
          return true;
        }
      }
      // An escape or a byte outside the alphabet: the rest goes the general way, after the text
      // decoded so far, which re-encodes to exactly what was read.
      std::string raw = "\"" + base64Encode(bytes) + rest;
      scan(raw, true);
      return decodeBase64(decodedString(std::move(raw)), bytes);
    }
  }

  // Runs `each` for every element of an array, or every member of an object (its name read).
  template <class F> void elements(char open, char close, F&& each) {
    expect(open);
    if (token() == close) {
      consume();
      return;
    }
    for (;;) {
      each();
      auto next = token();
      if (next == close) {
        consume();
        return;
      }
      if (next != ',') invalid();
      consume();
    }
  }

 private:
  // A table: this test runs once for every byte of every attachment.
  static bool isBase64Letter(char c) {
    static constexpr auto letters = [] {
      std::array<bool, 256> table{};
      for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                             (b >= '0' && b <= '9') || b == '+' || b == '/';
      return table;
    }();
    return letters[static_cast<unsigned char>(c)];
  }

  static bool decodeBase64(std::string_view text, std::string& bytes) {
    auto decoded = base64Decode(text);
    if (decoded) bytes = std::move(*decoded);
    return decoded.has_value();
  }

  // A string without escapes or control bytes is its own text between the quotes: attachments
  // take this short way.
  static std::string decodedString(std::string raw) {
    const bool plain = raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
                       std::none_of(raw.begin() + 1, raw.end() - 1, [](char c) {
                         return c == '\\' || static_cast<unsigned char>(c) < 0x20;
                       });
    if (plain && isValidUTF8(raw)) {
      raw.pop_back();
      raw.erase(0, 1);
      return raw;
    }
    return decodeJSON<std::string>(raw);
  }

  // Appends the bytes of a string, array or object to `out` up to its matching end, from the
  // state after `out`'s bytes: at depth 0, inside a string or not.
  void scan(std::string& out, bool inString) {
    int depth = 0;
    bool escaped = false;
    for (;;) {
      // Copy runs of ordinary bytes at once: entries can be megabytes.
      // A document that ends inside a value is cut short, whatever the value would decode to.
      if (index_ == end_ && !peek()) invalid();
      const char* start = buffer_.data() + index_;
      const char* stop = buffer_.data() + end_;
      const char* at = start;
      bool done = false;
      for (; at < stop; ++at) {
        const char c = *at;
        if (inString) {
          if (escaped)
            escaped = false;
          else if (c == '\\')
            escaped = true;
          else if (c == '"') {
            inString = false;
            if (depth == 0) {
              done = true;
              break;
            }
          }
        } else if (c == '"') {
          inString = true;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) {
            done = true;
            break;
          }
        }
      }
      if (done) ++at;
      out.append(start, at);
      index_ += static_cast<std::size_t>(at - start);
      if (done) return;
    }
  }

  ArchiveSource& source_;
  std::string buffer_;
  std::size_t index_ = 0;
  std::size_t end_ = 0;
  std::size_t before_ = 0; // bytes of the source before the buffer's
};

// Text held elsewhere, read in place.
class ViewSource : public ArchiveSource {
 public:
  explicit ViewSource(std::string_view text) : text_(text) {}
  void open() override {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, text_.size() - offset_);
    std::memcpy(buffer, text_.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void close() override {}

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
};

void stageObjectOfStrings(Library& library, ArchiveStream& stream, std::string_view insert) {
  stream.elements('{', '}', [&] {
    std::string id = stream.string();
    stream.expect(':');
    SQLArguments row;
    row.reserve(2);
    row.emplace_back(std::move(id));
    row.emplace_back(stream.string()); // moved, not copied: it may be megabytes
    library.query(insert, row);
  });
}

// Installs an attachment whose bytes hash to its id straight into the library, noting whether
// the row is new; any other is staged with its bytes and their digest, for restore to judge once
// "encodings" is known. `bytes` is none for text that is not Base64. The bytes are bound, not
// copied.
void stageAsset(Library& library, const std::string& id, const std::string* bytes) {
  const std::optional<std::string> digest =
      bytes ? std::optional(Library::digest(*bytes)) : std::nullopt;
  const bool first = digest == id;
  const bool added = first && AttachmentStore(library).insertVerified(id, *bytes);
  library.withStatement(
      "INSERT INTO archive_asset(id,value,digest,added) VALUES(?,?,?,?)",
      [&](sqlite3_stmt* statement) {
        sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        if (bytes && !first)
          sqlite3_bind_blob64(statement, 2, bytes->data(), bytes->size(), SQLITE_STATIC);
        if (digest)
          sqlite3_bind_text(statement, 3, digest->data(), static_cast<int>(digest->size()),
                            SQLITE_STATIC);
        sqlite3_bind_int(statement, 4, added ? 1 : 0);
        const int step = sqlite3_step(statement);
        if (step != SQLITE_DONE) throw AppError(sqlite3_errmsg(sqlite3_db_handle(statement)));
      });
}

} // namespace

ArchiveSettings stageArchive(Library& library, ArchiveSource& source) {
  source.open();
  struct Closer {
    ArchiveSource& source;
    ~Closer() { source.close(); }
  } closer{source};
  ArchiveStream stream(source);
  library.script("CREATE TEMP TABLE archive_entry(value TEXT NOT NULL);"
                 "CREATE TEMP TABLE archive_asset(id TEXT PRIMARY KEY,value BLOB,digest TEXT,used "
                 "INTEGER DEFAULT 0,added INTEGER DEFAULT 0);"
                 "CREATE TEMP TABLE archive_encoding(id TEXT PRIMARY KEY,digest TEXT NOT NULL)");
  ArchiveSettings settings;
  std::optional<std::int64_t> version;
  std::set<std::string> seen;
  auto member = [&] {
    std::string name = stream.string();
    stream.expect(':');
    if (!seen.insert(name).second) invalid();
    if (name == "version") {
      auto number = Decimal::fromText(stream.value());
      auto whole = number ? number->int64() : std::nullopt;
      if (!whole) invalid();
      if (*whole < 1 || *whole > 3) throw AppError(std::string(backup::unsupportedVersion));
      version = whole;
    } else if (name == "entries") {
      stream.elements('[', ']', [&] {
        std::string entry = stream.value();
        if (!isValidUTF8(entry)) invalid();
        SQLArguments row;
        row.emplace_back(std::move(entry));
        library.query("INSERT INTO archive_entry(value) VALUES(?)", row);
      });
    } else if (name == "assets") {
      // One buffer for every attachment: it keeps the size of the largest.
      std::string bytes;
      stream.elements('{', '}', [&] {
        const std::string id = stream.string();
        stream.expect(':');
        stageAsset(library, id, stream.base64String(bytes) ? &bytes : nullptr);
      });
    } else if (name == "encodings") {
      stageObjectOfStrings(library, stream, "INSERT INTO archive_encoding VALUES(?,?)");
    } else if (name == "settings") {
      settings = decodeJSON<ArchiveSettings>(stream.value());
    } else {
      (void)parseJSON(stream.value());
    }
  };
  stream.elements('{', '}', member);
  if (stream.token()) invalid();
  for (std::string_view required : {"entries", "assets", "settings", "version"})
    if (!seen.contains(std::string(required))) invalid();
  if (!backup::encodingsAgree(*version, seen.contains("encodings"))) invalid();
  return settings;
}

EntryParts splitEntry(std::string_view entry) {
  ViewSource source(entry);
  ArchiveStream stream(source);
  EntryParts parts;
  parts.rest = "{";
  auto separate = [&] {
    if (parts.rest.size() > 1) parts.rest += ',';
  };
  // Not an object: the rest is the entry itself, for the decoder to refuse as it would.
  if (stream.token() != '{') {
    parts.rest = entry;
    return parts;
  }
  stream.elements('{', '}', [&] {
    std::string name = stream.string();
    stream.expect(':');
    separate();
    parts.rest += encodeJSON(JSONValue(name));
    parts.rest += ':';
    if (name != "messages" || stream.token() != '[') {
      parts.rest += stream.value();
      return;
    }
    // A later "messages" replaces an earlier one, as in the decoded object.
    parts.messages.clear();
    parts.rest += "[]";
    stream.elements('[', ']', [&] {
      (void)stream.token();
      const std::size_t start = stream.position();
      (void)stream.value();
      parts.messages.emplace_back(start, stream.position() - start);
    });
  });
  if (stream.token()) invalid();
  parts.rest += '}';
  return parts;
}

void dropArchiveStaging(Library& library) {
  library.script("DELETE FROM asset WHERE id IN (SELECT id FROM archive_asset WHERE added=1 AND "
                 "used=0);"
                 "DROP TABLE archive_encoding;DROP TABLE archive_asset;DROP TABLE archive_entry");
}

} // namespace quorl
