#pragma once

// The file panels the settings pages ask: the window's own when it installed them, else the
// toolkit's dialogs.

#include "Quorl/Workspace/Ports.hpp"

#include <memory>

class QWidget;

namespace quorl {

class Workspace;

std::shared_ptr<FilePanels> settingsPanels(Workspace& m, QWidget* parent);

} // namespace quorl
