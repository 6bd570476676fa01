#pragma once

// The kind of detail panel a window shows beside its transcript. Its identity is its `id`: two
// panels with the same id are the same panel, whatever else they carry.

#include "QuorlCore/Model/ToolRecords.hpp"

#include <memory>
#include <string>
#include <variant>

namespace quorl {

class ChatExport;

struct Panel {
  // The reply checklist, starting from a prompt.
  struct Collect {
    std::string message;
  };
  struct ManualTool {
    OfferedTool tool;
  };
  // The export is an observable model of its own, shared with the sheet that shows it.
  struct ShareGist {
    std::shared_ptr<ChatExport> chatExport;
  };
  struct InstructionLibrary {};

  std::variant<Collect, ManualTool, ShareGist, InstructionLibrary> kind;

  // "collect-" and the prompt's id; the tool's server, "/" and its name; "shareGist";
  // "instructionLibrary".
  std::string id() const;

  friend bool operator==(const Panel& a, const Panel& b) { return a.id() == b.id(); }
};

} // namespace quorl
