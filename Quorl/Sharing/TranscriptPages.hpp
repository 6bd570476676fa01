#pragma once

// The window's HTML exports written by the transcript page writer: the job that builds one page
// from the inputs the window gathered, typesetting its formulas when it is given a way to.

#include "Quorl/Sharing/HTMLTranscript.hpp"
#include "Quorl/Workspace/ChatExports.hpp"

namespace quorl::TranscriptPages {

// `HTMLTranscript::writePage` of the inputs on the job's library connection, into its sink.
ChatExports::PageJob job(TranscriptPageInputs inputs, PageFormulas formulas = {});
// A builder whose pages show formulas as their source; the window installs one that typesets.
ChatExports::PageBuilder builder();

} // namespace quorl::TranscriptPages
