#pragma once

// Runs one tool of a configured server by hand: the arguments typed as a JSON object go through
// the same registry call replies use, and the result may be attached to the window's draft.
//
// Invariants kept here:
// - At most one call runs; it is cancelled when the sheet goes, however it goes.
// - Once a result is shown it stays: running again means opening the sheet again.
// - A failure never loses the typed arguments.

#include "QuorlCore/Model/ToolRecords.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;

class ManualTool {
 public:
  ManualTool(Workspace& m, OfferedTool tool);
  // Cancels a running call.
  ~ManualTool();
  ManualTool(const ManualTool&) = delete;
  ManualTool& operator=(const ManualTool&) = delete;

  const OfferedTool& tool() const { return tool_; }
  // The input schema printed with sorted keys; empty when it can't be printed.
  std::string schemaText() const;

  const std::string& arguments() const { return arguments_; }
  void setArguments(std::string text) { arguments_ = std::move(text); }
  bool running() const { return job_.has_value(); }
  const std::optional<MCPResult>& result() const { return result_; }
  const std::string& error() const { return error_; }

  // Calls the tool with the arguments exactly as typed.
  void run();
  // Attaches the result to the draft; true when the sheet may close, false with `error` set.
  bool attach();
  // Cancels a running call.
  void cancel();

  // Fires when the call starts or ends.
  Signal<> changed;

 private:
  Workspace& m_;
  OfferedTool tool_;
  std::string arguments_ = "{}";
  std::optional<MCPResult> result_;
  std::string error_;
  std::optional<MCPOperation> job_;
  CancellationToken token_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorl
