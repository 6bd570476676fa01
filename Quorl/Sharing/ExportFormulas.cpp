/*
 * Turns a formula into a picture from a background thread by posting the typesetting to the main
 * queue and blocking on a future for the result. A call goes through the checks that can answer at
 * once, then the cache, and only then posts and waits. The mutex guards the two flags and the
 * cache, and is not held during the wait.
 */
#include "Quorl/Sharing/ExportFormulas.hpp"

#include "QuorlCore/Rendering/Formula.hpp"

#include <future>

namespace quorl {

ExportFormulas::ExportFormulas(Scheduler& main, std::shared_ptr<FormulaTypesetting> typesetter,
                               std::chrono::milliseconds first, std::chrono::milliseconds each)
    : main_(main), typesetter_(std::move(typesetter)), first_(first), each_(each),
      mainThread_(std::this_thread::get_id()) {}

std::optional<PageFormula> ExportFormulas::operator()(const Formula& formula) {
  if (!typesetter_ || std::this_thread::get_id() == mainThread_) return std::nullopt;
  Math::Translated translated = Math::translate(formula.latex, formula.display);
  // Built before the lambda below moves `translated.latex` away; a display formula "x" gets the
  // key "1x", an inline one "0x".
  const std::string key = (formula.display ? "1" : "0") + translated.latex;
  std::chrono::milliseconds wait = each_;
  {
    std::lock_guard lock(mutex_);
    if (givenUp_) return std::nullopt;
    // The outer optional says whether the key is cached; an inner none is a remembered refusal,
    // returned without asking again.
    if (std::optional<std::optional<PageFormula>> known = answers_.find(key)) return *known;
    if (!answeredOnce_) wait = first_;
  }

  // Shared with the main queue's work, which may run after this call has stopped waiting.
  auto answer = std::make_shared<std::promise<TypesetAnswer>>();
  std::future<TypesetAnswer> future = answer->get_future();
  // Weak, so a request still queued does not keep the typesetter alive.
  std::weak_ptr<FormulaTypesetting> weak = typesetter_;
  main_.post([weak, answer, latex = std::move(translated.latex), display = formula.display] {
    const std::shared_ptr<FormulaTypesetting> typesetter = weak.lock();
    if (!typesetter || typesetter->stopped()) {
      answer->set_value(TypesetAnswer{});
      return;
    }
    typesetter->typeset(latex, display,
                        [answer](TypesetAnswer result) { answer->set_value(std::move(result)); });
  });

  if (future.wait_for(wait) != std::future_status::ready) {
    std::lock_guard lock(mutex_);
    givenUp_ = true;
    return std::nullopt;
  }
  const TypesetAnswer result = future.get();
  std::optional<PageFormula> page;
  if (result.outcome == TypesetOutcome::typeset && result.formula) {
    const TypesetFormula& set = *result.formula;
    page = PageFormula{.svg = set.svg,
                       .width = set.width * scale,
                       .height = set.height * scale,
                       .depth = set.depth * scale};
  }
  std::lock_guard lock(mutex_);
  answeredOnce_ = true;
  // An unavailable typesetter ends the asking for good, while a refused formula is merely cached
  // as none.
  if (result.outcome == TypesetOutcome::unavailable) givenUp_ = true;
  answers_.insert(key, page, key.size() + (page ? page->svg.size() : 0));
  return page;
}

PageFormulas ExportFormulas::pageFormulas(std::shared_ptr<ExportFormulas> formulas) {
  return [formulas = std::move(formulas)](const Formula& formula) { return (*formulas)(formula); };
}

} // namespace quorl
