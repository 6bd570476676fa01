#pragma once

// The tools of quorl-mcp run from a module of their own, opened with the first tool call. Reading
// the library needs SQLite, ICU and most of the core, whose loading and relocation took most of
// the program's start; an agent starts the server for every conversation and often only shakes
// hands and lists the tools, which the program answers without them.

#include "mcp-server/ToolDispatch.hpp"

namespace quorl::ToolsModule {

// Runs one validated call with the module's standard dispatch.
using Run = ToolAnswer (*)(const ToolRequest& call, ToolContext& context);
// The module's one entry point: gives the module the process's arguments (its copy of the core
// keeps its own) and returns its runner.
using Entry = Run (*)(int argc, const char* const* argv);
inline constexpr const char* entryName = "quorl_mcp_tools";

// A runner that opens the module at its first call: beside the program once installed, else
// where the build put it. A module that can't be opened fails each call with a sentence.
ToolRunner runner(int argc, const char* const* argv);

} // namespace quorl::ToolsModule
