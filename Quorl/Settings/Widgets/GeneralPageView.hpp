#pragma once

// The General page of the settings window.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class GeneralPageView : public SettingsForm {
 public:
  explicit GeneralPageView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
