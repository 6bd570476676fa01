#pragma once

// The library's schema steps are `Library`'s own (Library.hpp, "Schema"); this is how opening a
// file refuses one whose schema is newer than this build.

#include "QuorlCore/Platform/AppError.hpp"

#include <cstdint>

namespace quorl {

// A library whose schema is newer than this build.
class LibraryVersionError : public AppError {
 public:
  LibraryVersionError(std::int64_t found, std::int64_t supported);
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }

 private:
  std::int64_t found_;
  std::int64_t supported_;
};

} // namespace quorl
