#pragma once

// A library opened on first use rather than linked. Libraries that pull in dozens of others
// (pictures, PDFs, the keyring) cost a program's start tens of milliseconds each, though most runs
// of quorl-mcp never touch them; opening them at their first use keeps that cost where it is paid.

#include <string>

namespace quorl {

class SharedLibrary {
 public:
  // Opens `file` (a shared-object name or a path) once for the process; the library stays loaded.
  // Throws AppError(failure) when it can't be opened.
  SharedLibrary(const char* file, std::string failure);

  // Looks up a function by name; throws AppError(failure) when the library lacks it, so a library
  // of the wrong version fails as plainly as a missing one.
  template <class Function> void bind(Function*& slot, const char* name) const {
    // Function pointers and object pointers share one representation on every platform dlsym
    // serves; POSIX requires it.
    slot = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  void* handle_;
  std::string failure_;
};

} // namespace quorl
