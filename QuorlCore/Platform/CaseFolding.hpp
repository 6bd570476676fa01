#pragma once

// Matching that ignores letter case the way the user's language does.

#include "QuorlCore/Platform/Text.hpp"

#include <string>
#include <string_view>

namespace quorl {

// Whether `text` holds `query`, ignoring letter case as the locale's language folds it (Turkish
// and Azerbaijani keep dotted and dotless i apart); ill-formed bytes are repaired first. Every
// text holds the empty query.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query,
                                      std::string_view locale = userLocale());

} // namespace quorl
