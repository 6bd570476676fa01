#include "QuorlCore/Platform/SharedLibrary.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <dlfcn.h>

#include <utility>

namespace quorl {

SharedLibrary::SharedLibrary(const char* file, std::string failure)
    // Local: the library's symbols serve only its own table of functions. No delete: its objects
    // (caches, threads, type registrations) live until the process ends.
    : handle_(::dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)), failure_(std::move(failure)) {
  if (!handle_) throw AppError(failure_);
}

void* SharedLibrary::symbol(const char* name) const {
  void* found = ::dlsym(handle_, name);
  if (!found) throw AppError(failure_);
  return found;
}

} // namespace quorl
