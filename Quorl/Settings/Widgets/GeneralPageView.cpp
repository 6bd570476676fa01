#include "Quorl/Settings/Widgets/GeneralPageView.hpp"

namespace quorl {

GeneralPageView::GeneralPageView(Workspace& m, QWidget* parent) : SettingsForm(parent), m_(m) {}

} // namespace quorl
