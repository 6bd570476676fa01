/*
 * Stores the process arguments in this module, then returns a runner that builds the standard
 * dispatch at its first call and reuses it.
 */
#include "mcp-server/ToolsModule/ToolsEntry.hpp"

#include "QuorlCore/Platform/Paths.hpp"

// C linkage keeps the name unmangled, so it matches the entryName text the loader looks up.
extern "C" __attribute__((visibility("default"))) quorl::ToolsModule::Run
quorl_mcp_tools(int argc, const char* const* argv) {
  quorl::ProcessArguments::set(argc, argv);
  return [](const quorl::ToolRequest& call, quorl::ToolContext& context) {
    static const quorl::ToolDispatch dispatch = quorl::ToolDispatch::standard();
    return dispatch.run(call, context);
  };
}
