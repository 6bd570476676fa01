#include "QuorlCore/Platform/PDFTextModule/PDFTextModule.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace {

// The parser reports every oddity of a damaged file on standard error; a reader of untrusted
// files has no use for that.
void quietParser() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

} // namespace

int quorl_pdf_page_texts(const char* bytes, std::size_t size, QuorlPDFPage page, void* context) {
  if (size > INT_MAX) return -1;
  try {
    quietParser();
    // The parser reads the bytes in place; they outlive the document.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes, static_cast<int>(size)));
    if (!document) return -1;
    const int count = document->pages();
    if (count < 0) return -1;
    for (int index = 0; index < count; ++index) {
      std::unique_ptr<poppler::page> read(document->create_page(index));
      if (!read) {
        page(context, nullptr, 0);
        continue;
      }
      const poppler::byte_array utf8 = read->text().to_utf8();
      page(context, utf8.data(), utf8.size());
    }
    return count;
  } catch (...) {
    // Whatever the parser throws (memory included) means the file can't be read.
    return -1;
  }
}
