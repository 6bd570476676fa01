/*
 * Sorts file names into the pdf, audio, text and picture families by extension alone, without
 * opening the file. A caller cuts the extension from a name with extensionOf and looks it up with
 * forExtension, which walks one constant table. preferredExtension goes the other way for picture
 * types and draws on the names in Images, not on the table. Nothing here holds changing state, so
 * the functions can be called in any order and from several threads.
 */
#include "QuorlCore/Platform/FileTypes.hpp"

#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <array>

namespace quorl::FileTypes {

namespace {

// The extension is kept in lower case and without its dot, because forExtension lowers its
// argument and then compares exactly; an entry spelled "PDF" would never match.
struct Entry {
  std::string_view extension;
  FileType type;
};

// The flags follow the field order of FileType: pdf, audio, text, image.
constexpr FileType pdf{"com.adobe.pdf", true, false, false, false};
constexpr FileType audio{"public.audio", false, true, false, false};
constexpr FileType text{"public.text", false, false, true, false};
constexpr FileType image{"public.image", false, false, false, true};

// The first match wins, so a repeated extension would hide its later entry.
constexpr std::array entries{
    Entry{"pdf", pdf},
    Entry{"wav", audio},
    Entry{"mp3", audio},
    Entry{"aiff", audio},
    Entry{"aif", audio},
    Entry{"aac", audio},
    Entry{"ogg", audio},
    Entry{"oga", audio},
    Entry{"opus", audio},
    Entry{"flac", audio},
    Entry{"m4a", audio},
    Entry{"wma", audio},
    Entry{"mid", audio},
    Entry{"txt", text},
    Entry{"text", text},
    Entry{"md", text},
    Entry{"markdown", text},
    Entry{"csv", text},
    Entry{"tsv", text},
    Entry{"json", text},
    Entry{"jsonl", text},
    Entry{"xml", text},
    Entry{"html", text},
    Entry{"htm", text},
    Entry{"css", text},
    Entry{"js", text},
    Entry{"mjs", text},
    Entry{"ts", text},
    Entry{"tsx", text},
    Entry{"jsx", text},
    Entry{"py", text},
    Entry{"rb", text},
    Entry{"rs", text},
    Entry{"go", text},
    Entry{"java", text},
    Entry{"kt", text},
    Entry{"swift", text},
    Entry{"c", text},
    Entry{"h", text},
    Entry{"cc", text},
    Entry{"cpp", text},
    Entry{"hpp", text},
    Entry{"m", text},
    Entry{"mm", text},
    Entry{"cs", text},
    Entry{"sh", text},
    Entry{"zsh", text},
    Entry{"bash", text},
    Entry{"fish", text},
    Entry{"yaml", text},
    Entry{"yml", text},
    Entry{"toml", text},
    Entry{"ini", text},
    Entry{"cfg", text},
    Entry{"conf", text},
    Entry{"log", text},
    Entry{"sql", text},
    Entry{"tex", text},
    Entry{"bib", text},
    Entry{"rst", text},
    Entry{"org", text},
    Entry{"lua", text},
    Entry{"pl", text},
    Entry{"php", text},
    Entry{"r", text},
    Entry{"cmake", text},
    Entry{"diff", text},
    Entry{"patch", text},
    Entry{"srt", text},
    Entry{"vtt", text},
    Entry{"ics", text},
    Entry{"vcf", text},
    Entry{"svg", FileType{"public.svg-image", false, false, true, true}},
    Entry{"png", image},
    Entry{"jpg", image},
    Entry{"jpeg", image},
    Entry{"gif", image},
    Entry{"webp", image},
    Entry{"heic", image},
    Entry{"heif", image},
    Entry{"avif", image},
    Entry{"tif", image},
    Entry{"tiff", image},
    Entry{"bmp", image},
    Entry{"ico", image},
};

} // namespace

// "notes/Archive.tar.GZ" loses its folder, is cut at the last dot and gives "gz". The folder goes
// first, so that a dot in "v1.2/readme" is not taken for the file's own.
std::string extensionOf(std::string_view name) {
  const auto slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  // A name that ends in its dot, such as "draft.", gives an empty extension here.
  return asciiLowercased(name.substr(dot + 1));
}

// The argument comes without a dot: "PDF" is found, ".pdf" is not.
std::optional<FileType> forExtension(std::string_view extension) {
  const std::string lower = asciiLowercased(extension);
  for (const Entry& entry : entries) {
    if (entry.extension == lower) return entry.type;
  }
  return std::nullopt;
}

// Identifiers are compared exactly, letter case included. The views returned point at string
// literals, so they stay valid for the life of the program.
std::optional<std::string_view> preferredExtension(std::string_view pictureType) {
  if (pictureType == Images::pngType) return "png";
  if (pictureType == Images::jpegType) return "jpeg";
  if (pictureType == Images::webpType) return "webp";
  if (pictureType == Images::heicType) return "heic";
  if (pictureType == Images::heifType) return "heif";
  if (pictureType == Images::avifType) return "avif";
  if (pictureType == Images::gifType) return "gif";
  if (pictureType == Images::tiffType) return "tiff";
  return std::nullopt;
}

} // namespace quorl::FileTypes
