#pragma once

// The Appearance page of the settings window.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class AppearancePageView : public SettingsForm {
 public:
  explicit AppearancePageView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
