#pragma once

// Typeset formulas for an exported page, asked of the application's formula typesetter from the
// export's own thread.
//
// Invariants kept here (ExportFormulas::operator()):
// - The typesetter is only ever touched on the main queue; the export's thread posts the request
//   there and waits for the answer, which the typesetter hands back on the main queue.
// - Called on the main thread itself (an export of a library without a file), it never waits,
//   since the answer could only come on the queue it would be blocking: the page shows sources.
// - Once the typesetter has stopped or kept the export waiting past its patience, every further
//   formula of this export answers none at once, so a missing worker costs one wait, not one per
//   formula.
// - A formula asked for again soon is answered from a small cache (bounded in bytes, so a chat of
//   thousands of formulas holds only the recent ones); one asked for again later is typeset anew.

#include "Quorl/Passage/FormulaTypesetter.hpp"
#include "Quorl/Sharing/HTMLTranscript.hpp"
#include "QuorlCore/Platform/Cache.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorl {

class ExportFormulas {
 public:
  // How long the first formula may take (the worker may still be starting), and each after it.
  static constexpr std::chrono::milliseconds firstPatience{15000};
  static constexpr std::chrono::milliseconds patience{5000};
  // A formula is set 1.15 times the size of the text around it, as the passages set it.
  static constexpr double scale = 1.15;
  // The typeset pictures kept for formulas asked for again, in bytes of SVG.
  static constexpr std::size_t cacheBytes = 4 << 20;

  // Made on the main thread. `typesetter` none: every formula answers none.
  ExportFormulas(Scheduler& main, std::shared_ptr<FormulaTypesetting> typesetter,
                 std::chrono::milliseconds first = firstPatience,
                 std::chrono::milliseconds each = patience);

  // The formula's picture in ems of the surrounding text, or none (the page shows its source).
  std::optional<PageFormula> operator()(const Formula& formula);

  // For HTMLTranscript::page: a function that shares this object.
  static PageFormulas pageFormulas(std::shared_ptr<ExportFormulas> formulas);

 private:
  Scheduler& main_;
  std::shared_ptr<FormulaTypesetting> typesetter_;
  std::chrono::milliseconds first_;
  std::chrono::milliseconds each_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  bool givenUp_ = false;
  bool answeredOnce_ = false;
  // By display flag ("1" or "0") followed by the translated LaTeX; none for a refused formula.
  Cache<std::string, std::optional<PageFormula>> answers_{cacheBytes, 0};
};

} // namespace quorl
