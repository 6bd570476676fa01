#pragma once

// The Connections page of the settings window.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class ConnectionsPageView : public SettingsForm {
 public:
  explicit ConnectionsPageView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
