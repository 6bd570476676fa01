/*
 * Wraps a page's inputs in a job that writes the page only when it is called with a library and a
 * sink.
 */
#include "Quorl/Sharing/TranscriptPages.hpp"

#include <utility>

namespace quorl::TranscriptPages {

ChatExports::PageJob job(TranscriptPageInputs inputs, PageFormulas formulas) {
  // Both arguments are moved into the job, so it can outlive this call.
  return [inputs = std::move(inputs),
          formulas = std::move(formulas)](Library& library, const Paths::FileSink& write) {
    HTMLTranscript::writePage(write, inputs.title, inputs.messages, inputs.selected, inputs.path,
                              inputs.modelLabels, inputs.stylesheet, inputs.inspector, library,
                              formulas);
  };
}

ChatExports::PageBuilder builder() {
  return [](TranscriptPageInputs inputs) { return job(std::move(inputs)); };
}

} // namespace quorl::TranscriptPages
