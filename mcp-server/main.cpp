/*
 * Starts the server with a runner that loads the tools at the first tool call.
 */
#include "mcp-server/RequestLoop.hpp"
#include "mcp-server/ToolsModule.hpp"

int main(int argc, char** argv) {
  return quorl::QuorlMCP::main(argc, argv, quorl::ToolsModule::runner(argc, argv));
}
