#pragma once

// The entry point of quorl-mcp's tools module (libquorl-mcp-tools.so), the one symbol it exports.

#include "mcp-server/ToolsModule.hpp"

extern "C" quorl::ToolsModule::Run quorl_mcp_tools(int argc, const char* const* argv);
