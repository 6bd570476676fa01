/*
 * Runs one tool call at a time: run() fills job_, the completion empties it and fills result_ or
 * error_, and attach() hands result_ to the draft. A set job_ means "running", so each way a call
 * ends resets it. The completion checks the weak alive_ flag before it touches the object.
 */
#include "Quorl/Settings/ManualTool.hpp"

#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

namespace quorl {

ManualTool::ManualTool(Workspace& m, OfferedTool tool) : m_(m), tool_(std::move(tool)) {}

ManualTool::~ManualTool() {
  *alive_ = false;
  // The flag is already false, so a completion that arrives during the cancel returns without
  // emitting `changed`.
  cancel();
}

std::string ManualTool::schemaText() const {
  try {
    return pretty(tool_.tool.inputSchema);
  } catch (const std::exception&) {
    return "";
  }
}

void ManualTool::run() {
  if (job_ || result_) return;
  error_.clear();
  token_ = CancellationToken();
  // Set before the call, which may answer at once (a tool that changed, broken JSON).
  job_ = MCPOperation();
  changed.emit();
  auto done = [this, alive = std::weak_ptr<bool>(alive_)](Result<MCPResult> outcome) {
    const auto held = alive.lock();
    if (!held || !*held) return;
    job_.reset();
    if (outcome.ok()) {
      result_ = std::move(outcome.value());
    } else {
      error_ = errorText(outcome.error());
    }
    changed.emit();
  };
  MCPOperation operation = m_.store().mcp().call(
      tool_, arguments_, m_.editor().get().chat.id, [] {}, token_, std::move(done));
  // When the completion already ran inside call(), job_ is empty; storing the operation then would
  // leave running() true and block later runs.
  if (job_) job_ = std::move(operation);
}

bool ManualTool::attach() {
  if (!result_) return false;
  try {
    m_.attachments().editAttachments(
        DraftAttachments::attachingToolResult(tool_.tool.name, result_->text, result_->images));
  } catch (const std::exception& e) {
    error_ = e.what();
    changed.emit();
    return false;
  }
  return true;
}

void ManualTool::cancel() {
  if (!job_) return;
  token_.cancel();
  job_->cancel();
  job_.reset();
}

} // namespace quorl
