#pragma once

// The Storage page of the settings window.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

namespace quorl {

class Workspace;

class StoragePageView : public SettingsForm {
 public:
  explicit StoragePageView(Workspace& m, QWidget* parent = nullptr);

 private:
  Workspace& m_;
};

} // namespace quorl
