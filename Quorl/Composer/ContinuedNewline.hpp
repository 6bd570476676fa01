#pragma once

// What Return inserts when it does not send: a line break that keeps the current line's
// indentation and continues its list, so a list grows one item per Return.

#include <string>
#include <string_view>

namespace quorl::ContinuedNewline {

// The text that replaces the selection: "\n", the indentation (leading spaces and tabs) of
// `lineBeforeSelection`, then the continued marker. A bullet ("- ", "* ", "+ ") or a task box
// ("- [ ] ", "- [x] ", continued unticked) continues only when text follows it, so Return on an
// empty item ends the list; "9. text" continues as "10. ".
std::string insertion(std::string_view lineBeforeSelection);

} // namespace quorl::ContinuedNewline
