#include "Quorl/Settings/Widgets/ConnectionsPageView.hpp"

namespace quorl {

ConnectionsPageView::ConnectionsPageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m) {}

} // namespace quorl
