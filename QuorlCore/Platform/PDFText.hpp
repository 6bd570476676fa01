#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::PDFText {

// PDFs arrive from agents and drops: nothing larger is handed to the parser.
inline constexpr std::size_t maximumBytes = 64 * 1024 * 1024;

// The text of each page in order, UTF-8 as the reader extracts it; none for a page the document
// lists but cannot produce. None for the whole when the bytes are not a readable PDF: too large,
// not a PDF, damaged, or anything the parser fails on. A locked document counts as opened; its
// pages give no text.
std::optional<std::vector<std::optional<std::string>>> pageTexts(std::string_view bytes);

} // namespace quorl::PDFText
