#pragma once

// The PDF reader's entry point, built as a module of its own (Platform/PDFText opens it on the
// first PDF): the reader links some thirty libraries that a program's start should not pay for.

#include <cstddef>

extern "C" {

// Called once per page, in order; `text` is null for a page the document lists but can't produce.
using QuorlPDFPage = void (*)(void* context, const char* text, std::size_t length);

// The number of pages, or -1 when the bytes are not a readable PDF. Never throws.
__attribute__((visibility("default"))) int quorl_pdf_page_texts(const char* bytes, std::size_t size,
                                                                QuorlPDFPage page, void* context);
}
