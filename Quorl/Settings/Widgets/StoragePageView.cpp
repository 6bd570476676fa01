#include "Quorl/Settings/Widgets/StoragePageView.hpp"

namespace quorl {

StoragePageView::StoragePageView(Workspace& m, QWidget* parent) : SettingsForm(parent), m_(m) {}

} // namespace quorl
