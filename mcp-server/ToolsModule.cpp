/*
 * Loads the tools module when the first tool call arrives and passes that call and later ones to
 * the runner its entry point returns. The lookup tries the directory of the running executable
 * first, then the path fixed at build time.
 */
#include "mcp-server/ToolsModule.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <filesystem>
#include <system_error>

namespace quorl::ToolsModule {
namespace {

constexpr const char* unavailable =
    "quorl-mcp couldn’t load its tools (" QUORL_MCP_TOOLS_MODULE_NAME
    "). Reinstall Quorl, then reconnect the Quorl MCP server.";

Run open(int argc, const char* const* argv) {
  auto entry = [&](const std::string& file) -> Run {
    const SharedLibrary library(file.c_str(), unavailable);
    Entry found = nullptr;
    library.bind(found, entryName);
    return found(argc, argv);
  };
  std::error_code error;
  // The link names the real executable whatever the working directory; if it can't be read, the
  // build path is used.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = program.parent_path() / QUORL_MCP_TOOLS_MODULE_NAME;
    if (std::filesystem::is_regular_file(beside, error)) return entry(beside.string());
  }
  return entry(QUORL_MCP_TOOLS_MODULE);
}

} // namespace

ToolRunner runner(int argc, const char* const* argv) {
  // Only the argv pointer is captured, so the array must still exist when the module is opened;
  // `mutable` lets `run` keep its value between calls.
  return [argc, argv, run = Run(nullptr)](const ToolRequest& call, ToolContext& context) mutable {
    // A failed open is tried again at the next call rather than remembered.
    if (!run) run = open(argc, argv);
    return run(call, context);
  };
}

} // namespace quorl::ToolsModule
