#include "QuorlCore/Platform/PDFText.hpp"

#include "QuorlCore/Platform/PDFTextModule/PDFTextModule.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorl::PDFText {

namespace {

decltype(&quorl_pdf_page_texts) openModule(const std::string& file) {
  try {
    const SharedLibrary library(file.c_str(), "");
    decltype(&quorl_pdf_page_texts) bound = nullptr;
    library.bind(bound, "quorl_pdf_page_texts");
    return bound;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Opened with the first PDF; its absence makes every PDF unreadable rather than failing a start.
// An installed program finds the module beside itself (the build folder may be long gone); a
// program run from the build finds it where the build put it.
decltype(&quorl_pdf_page_texts) reader() {
  static const decltype(&quorl_pdf_page_texts) loaded = []() -> decltype(&quorl_pdf_page_texts) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const auto beside = program.parent_path() / QUORL_PDFTEXT_MODULE_NAME;
      if (std::filesystem::is_regular_file(beside, error)) {
        if (auto bound = openModule(beside.string())) return bound;
      }
    }
    return openModule(QUORL_PDFTEXT_MODULE);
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
