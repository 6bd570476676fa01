#pragma once

// The transcript page's reader: its stylesheet and script (Sharing/Reader/reader.css and
// reader.js), built into the program as text, so that writing a page reads no file.

#include <string_view>

namespace quorl::ReaderResources {

extern const std::string_view css;
extern const std::string_view js;

} // namespace quorl::ReaderResources
