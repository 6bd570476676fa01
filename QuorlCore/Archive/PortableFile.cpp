/*
 * Reads a file from disk into a named, typed value that can be attached to a draft or carried as
 * JSON, and writes attachment bytes back out as temporary files. `read` settles the kind from the
 * name first, then tries the bytes as a picture and last as text; a missing kind marks a picture
 * from there on. `attach` stores the bytes and records the resulting id in the draft's image or
 * file list. A `TemporaryCopy` owns a folder of its own and removes it when destroyed.
 */
#include "QuorlCore/Archive/PortableFile.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/FileTypes.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quorl {

namespace {

// Owns one open descriptor and can't be copied, so it is closed once. A negative value from a
// failed open is accepted and never closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

AppError unreadable(const std::string& name, int error) {
  return AppError("Couldn’t read “" + name + "”: " + std::strerror(error));
}

// Reads to the end, or stops once more than `limit` bytes came: none then.
std::optional<std::string> readAll(int fd, std::size_t limit, const std::string& name) {
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw unreadable(name, errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Tested after each block, so memory can pass `limit` by at most one buffer of 65536 bytes.
    // Exactly `limit` bytes still count as a success.
    if (bytes.size() > limit) return std::nullopt;
  }
}

std::string joined(std::string_view separator) {
  std::string text;
  for (std::string_view sound : Attachment::sounds) {
    if (!text.empty()) text += separator;
    text += sound;
  }
  return text;
}

// Text files are UTF-8 without NUL bytes.
bool validText(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && isValidUTF8(bytes);
}

} // namespace

std::optional<PortableFile> PortableFile::read(const std::filesystem::path& path,
                                               const FallbackImage& fallbackImage) {
  const std::string name = path.filename().string();
  // `O_NONBLOCK` keeps the open from waiting on a named pipe that has no writer. The type is then
  // checked on the open descriptor, so the file examined is the one that gets read.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw unreadable(name, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw unreadable(name, errno);
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(status.st_size);

  std::string extension = FileTypes::extensionOf(name);
  // Done before both lookups, so the short spelling is treated as the long one.
  if (extension == "aif") extension = "aiff";
  const auto type = FileTypes::forExtension(extension);
  const bool listedSound = std::find(Attachment::sounds.begin(), Attachment::sounds.end(),
                                     extension) != Attachment::sounds.end();

  std::optional<Attachment::Kind> kind;
  // The order decides: a listed sound is accepted before the general audio test, which refuses
  // whatever audio is left.
  if (extension == "pdf" || (type && type->pdf)) {
    kind = Attachment::Kind::pdf;
  } else if (listedSound) {
    kind = Attachment::Kind::audio;
  } else if (type && type->audio) {
    throw AppError("Audio must be " + joined(", "));
  } else if (type && type->text && !type->image) {
    kind = Attachment::Kind::text;
  }

  // A picture, or a file of no known type that may be one.
  std::optional<std::string> content;
  // Remembers whether the type itself says text, which later decides between an error and a quiet
  // none for a file over the limit.
  bool textByType = kind == Attachment::Kind::text;
  if (!kind) {
    content = readAll(file.get(), pictureLimit, name);
    if (!content) {
      throw AppError("“" + name + "” is too large to attach as a picture.");
    }
    // Has to come before `Picture::stored`, which answers none for such a picture; the file would
    // then be tried as text and the reason lost.
    if (const auto info = Images::inspect(*content); info && !info->withinLimits) {
      throw AppError("“" + name + "” has too many pixels to attach as a picture.");
    }
    std::optional<std::string> picture = Picture::stored(*content);
    if (!picture && fallbackImage) picture = fallbackImage(*content);
    if (picture) return PortableFile{name, std::nullopt, std::move(*picture)};
    kind = Attachment::Kind::text;
    textByType = type && type->text;
  }

  // The size seen at opening rejects a large file before it is read; the bytes that really arrive
  // are tested again below, since a file can grow in between.
  const std::size_t limit = kind == Attachment::Kind::text ? textLimit : fileLimit;
  if (size > limit) {
    // A file that only failed as a picture is simply not attachable.
    if (kind == Attachment::Kind::text && !textByType) return std::nullopt;
    throw AppError(name + " exceeds the " + std::to_string(limit / 1000000) + " MB limit");
  }
  // After a failed picture attempt the descriptor is already at the end, so the bytes read then
  // are used again; a second read would find nothing.
  if (!content) content = readAll(file.get(), limit, name);
  if (!content || content->empty() || content->size() > limit) return std::nullopt;
  if (kind == Attachment::Kind::text && !validText(*content)) return std::nullopt;
  return PortableFile{name, kind, std::move(*content)};
}

std::string PortableFile::leadingBytes(const std::filesystem::path& path, std::size_t count) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full,
  // the file ends or an error comes. What was read before an error is still returned.
  while (filled < count) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, count - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void PortableFile::attach(Draft& draft, Library& library) const {
  // Stored before the draft changes, so a failure here leaves the draft as it was.
  std::string id = AttachmentStore(library).store(data);
  if (!kind) {
    auto& images = draft.images;
    if (!images) images.emplace();
    // An id already listed isn't added twice.
    if (std::find(images->begin(), images->end(), id) == images->end()) images->push_back(id);
    return;
  }
  Attachment file{.id = std::move(id), .name = name, .kind = *kind};
  auto& files = draft.files;
  if (!files) files.emplace();
  // The same bytes under two names are two entries sharing one stored copy.
  if (std::find(files->begin(), files->end(), file) == files->end()) files->push_back(file);
}

void writeJSON(JSONWriter& w, const PortableFile& value) {
  JSONObjectWriter(w)
      .field("name", value.name)
      .field("kind", value.kind)
      .field("data", Data{value.data});
}

void readJSON(const JSONValue& v, PortableFile& out) {
  // Filled in aside and moved over at the end, so `out` keeps its old value if reading a field
  // throws.
  PortableFile file;
  Data data;
  JSONObjectReader(v).field("name", file.name).field("kind", file.kind).field("data", data);
  file.data = std::move(data.bytes);
  out = std::move(file);
}

// ---- Temporary copies ------------------------------------------------------------------------

TemporaryCopy::TemporaryCopy(std::string_view bytes, std::optional<std::string_view> name) {
  std::string fileName;
  if (name) {
    // Only the last part of the name is used, which keeps the copy inside its own folder:
    // "a/b.txt" gives "b.txt", and "a/" gives an empty name and so "Attachment".
    fileName = std::filesystem::path(*name).filename().string();
    if (fileName.empty() || fileName == "." || fileName == "..") fileName = "Attachment";
  } else {
    const auto info = Images::inspect(bytes);
    const auto extension = info ? FileTypes::preferredExtension(info->type) : std::nullopt;
    fileName = "Image." + std::string(extension.value_or("png"));
  }
  const std::filesystem::path directory =
      Paths::makeTemporaryFolder("Quorl-", "Couldn’t make a folder for a copy of the attachment");
  try {
    Paths::replaceFile(directory / fileName, bytes, "a copy of the attachment");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    throw;
  }
  path_ = directory / fileName;
}

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryCopy::~TemporaryCopy() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The parent is the folder the constructor made for this one copy, so the folder goes along with
  // the file.
  std::filesystem::remove_all(path_.parent_path(), ignored);
}

} // namespace quorl
