#pragma once

#include <cstdlib>

namespace quorl::fuzzing {

// A property that fails ends the run at once, so the fuzzer keeps the input that broke it.
inline void check(bool holds) {
  if (!holds) std::abort();
}

} // namespace quorl::fuzzing
