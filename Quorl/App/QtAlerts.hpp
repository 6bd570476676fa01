#pragma once

// The window's modal questions as message boxes: the buttons in their order, a destructive one
// marked, Return on the button the alert names, Escape on the first button that isn't
// destructive, and a pop-up list under the text when the alert has entries.

#include "Quorl/Workspace/Ports.hpp"

namespace quorl {

class QtAlerts final : public Alerts {
 public:
  Answer ask(const Alert& alert) override;
};

} // namespace quorl
