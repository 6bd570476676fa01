#include "Quorl/Settings/Widgets/TypographyPageView.hpp"

namespace quorl {

TypographyPageView::TypographyPageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m) {}

} // namespace quorl
