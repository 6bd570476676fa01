#include "Quorl/Settings/Widgets/MCPSettingsView.hpp"

namespace quorl {

MCPSettingsView::MCPSettingsView(Workspace& m, QWidget* parent) : QWidget(parent), m_(m) {}

} // namespace quorl
