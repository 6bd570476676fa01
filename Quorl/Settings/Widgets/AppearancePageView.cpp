#include "Quorl/Settings/Widgets/AppearancePageView.hpp"

namespace quorl {

AppearancePageView::AppearancePageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m) {}

} // namespace quorl
