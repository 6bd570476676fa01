#include "QuorlCore/Platform/PDFText.hpp"

#include "QuorlCore/Platform/PDFTextModule/PDFTextModule.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <climits>

namespace quorl::PDFText {

namespace {

// Opened with the first PDF; its absence makes every PDF unreadable rather than failing a start.
decltype(&quorl_pdf_page_texts) reader() {
  static const decltype(&quorl_pdf_page_texts) loaded = []() -> decltype(&quorl_pdf_page_texts) {
    try {
      const SharedLibrary library(QUORL_PDFTEXT_MODULE, "");
      decltype(&quorl_pdf_page_texts) bound = nullptr;
      library.bind(bound, "quorl_pdf_page_texts");
      return bound;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return loaded;
}

} // namespace

std::optional<std::vector<std::optional<std::string>>> pageTexts(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > maximumBytes || bytes.size() > INT_MAX) return std::nullopt;
  const auto read = reader();
  if (!read) return std::nullopt;
  std::vector<std::optional<std::string>> pages;
  const auto page = [](void* context, const char* text, std::size_t length) {
    auto& into = *static_cast<std::vector<std::optional<std::string>>*>(context);
    if (text)
      into.emplace_back(std::string(text, length));
    else
      into.emplace_back();
  };
  if (read(bytes.data(), bytes.size(), page, &pages) < 0) return std::nullopt;
  return pages;
}

} // namespace quorl::PDFText
