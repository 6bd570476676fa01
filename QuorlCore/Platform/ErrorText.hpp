#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorl {

// The sentence an error carries, as the user reads it; `fallback` for a throw that carries none.
inline std::string errorText(const std::exception_ptr& error,
                             std::string_view fallback = "Unknown error.") {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(fallback);
  }
}

} // namespace quorl
