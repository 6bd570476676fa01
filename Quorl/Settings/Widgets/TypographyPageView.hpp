#pragma once

// The Typography page of the settings window.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class TypographyPageView : public SettingsForm {
 public:
  explicit TypographyPageView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
