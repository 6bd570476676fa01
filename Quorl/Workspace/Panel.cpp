/*
 * Derives a panel's identity string from whichever alternative its variant holds. Panels compare
 * by this string alone, so two gist panels with different exports are equal.
 */
#include "Quorl/Workspace/Panel.hpp"

#include "QuorlCore/Platform/Overloaded.hpp"

namespace quorl {

std::string Panel::id() const {
  return std::visit(
      Overloaded{
          [](const Collect& collect) { return "collect-" + collect.message; },
          [](const ManualTool& manual) { return manual.tool.server + "/" + manual.tool.tool.name; },
          [](const ShareGist&) { return std::string("shareGist"); },
          [](const InstructionLibrary&) { return std::string("instructionLibrary"); },
      },
      kind);
}

} // namespace quorl
