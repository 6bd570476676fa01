#pragma once

// A file carried by value: what an agent attaches, or what the user drops or pastes, and the
// private temporary copies made when attachment bytes must exist as a file.
//
// Invariants kept here:
// - A file is read through one descriptor, opened without blocking (a FIFO never stalls the
//   caller) and checked with fstat on that same descriptor: what was checked is what is read.
// - Text stays under 2 MB and PDFs and audio under 20 MB; a picture is kept in the form
//   `Picture::stored` chooses, never larger than the caps of `Images`.
// - A temporary copy lives in a new owner-only folder and is removed with it when the copy's
//   owner lets it go.

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class Library;

struct PortableFile {
  std::string name;
  // Absent for a picture.
  std::optional<Attachment::Kind> kind;
  std::string data;

  static constexpr std::size_t textLimit = 2000000;
  static constexpr std::size_t fileLimit = 20000000;
  // Pictures are read whole before they are judged; nothing larger is read.
  static constexpr std::size_t pictureLimit = 256 * 1024 * 1024;

  // Supplies picture bytes for content the picture rules could not read (the application's
  // clipboard formats, say); none when it has none.
  using FallbackImage = std::function<std::optional<std::string>(std::string_view bytes)>;

  // The file at `path` as a picture, PDF, audio or text file; none for something that is none
  // of those (a folder, an empty or binary file). Fails with a finished sentence for audio in
  // another format, a file over its size limit and a picture over the pixel caps, and with the
  // system's reason when the file can't be read.
  static std::optional<PortableFile> read(const std::filesystem::path& path,
                                          const FallbackImage& fallbackImage = {});
  // Up to `count` first bytes of the regular file at `path`, opened as `read` opens it; empty
  // when it is no regular file or can't be read. Enough to tell a picture by its header.
  static std::string leadingBytes(const std::filesystem::path& path, std::size_t count);

  // Stores the bytes and adds the file to the draft's pictures or files, once per identifier (and
  // name and kind, for files). Joins the open transaction; on failure the draft is unchanged.
  void attach(Draft& draft, Library& library) const;

  friend bool operator==(const PortableFile&, const PortableFile&) = default;
};

void writeJSON(JSONWriter& w, const PortableFile& value);
void readJSON(const JSONValue& v, PortableFile& out);

// A private copy of attachment bytes as a file, for code that needs a path (previews, the
// clipboard). The folder and the file are removed when the copy is destroyed.
class TemporaryCopy {
 public:
  // Named after the last component of `name`, or "Attachment" when that is empty, "." or "..";
  // without a name, "Image." and the picture type's extension ("png" when none is detected).
  // Throws with the system's reason when the folder or the file can't be made.
  explicit TemporaryCopy(std::string_view bytes,
                         std::optional<std::string_view> name = std::nullopt);
  ~TemporaryCopy();
  TemporaryCopy(TemporaryCopy&& other) noexcept;
  TemporaryCopy& operator=(TemporaryCopy&&) = delete;
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // In a private folder of its own (Paths::makeTemporaryFolder).
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

} // namespace quorl
