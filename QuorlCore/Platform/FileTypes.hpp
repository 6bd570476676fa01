#pragma once

// What a file is, judged by its name: the few families the composer and agents tell apart.

#include <optional>
#include <string>
#include <string_view>

namespace quorl::FileTypes {

struct FileType {
  std::string_view identifier;
  bool pdf = false;
  bool audio = false;
  // Readable as text (SVG is both text and a picture).
  bool text = false;
  bool image = false;
};

// The type a file name's extension names, in any letter case; none for an unknown extension.
std::optional<FileType> forExtension(std::string_view extension);
// The extension of a name in lower case ("" without one): "Photo.JPG" → "jpg".
std::string extensionOf(std::string_view name);
// The usual extension of a picture type ("public.jpeg" → "jpeg"); none for another type.
std::optional<std::string_view> preferredExtension(std::string_view pictureType);

} // namespace quorl::FileTypes
