#pragma once

// The sections of the MCP tool servers on the Connections page.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class MCPSettingsView : public QWidget {
 public:
  explicit MCPSettingsView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
