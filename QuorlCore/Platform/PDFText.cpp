#include "QuorlCore/Platform/PDFText.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace quorl::PDFText {

namespace {

// The parser reports every oddity of a damaged file on standard error; a reader of untrusted
// files has no use for that.
void quietParser() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

} // namespace

std::optional<std::vector<std::optional<std::string>>> pageTexts(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > maximumBytes || bytes.size() > INT_MAX) return std::nullopt;
  quietParser();
  try {
    // The parser reads the bytes in place; they outlive the document.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) return std::nullopt;
    const int count = document->pages();
    if (count < 0) return std::nullopt;
    std::vector<std::optional<std::string>> pages;
    pages.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
      std::unique_ptr<poppler::page> page(document->create_page(index));
      if (!page) {
        pages.emplace_back();
        continue;
      }
      poppler::byte_array utf8 = page->text().to_utf8();
      pages.emplace_back(std::string(utf8.begin(), utf8.end()));
    }
    return pages;
  } catch (...) {
    // Whatever the parser throws (memory included) means the file can't be read.
    return std::nullopt;
  }
}

} // namespace quorl::PDFText
