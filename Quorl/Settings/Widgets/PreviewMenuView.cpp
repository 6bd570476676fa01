/*
 * A combo box that turns highlighted and activated rows into item ids and hands them to two
 * optional callbacks. Rows are looked up in listed_ by index, so the combo's entries and listed_
 * must stay in the same order; setItems() rebuilds both together. Changes made by code run with
 * the combo's signals blocked.
 */
#include "Quorl/Settings/Widgets/PreviewMenuView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QAbstractItemView>

#include <cmath>

namespace quorl {

PreviewMenuView::PreviewMenuView(QWidget* parent) : QComboBox(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The standard width follows the items, so the fitted width never exceeds a current one.
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setFont(Appearance::interfaceFont(13));
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    setFont(Appearance::interfaceFont(13));
    updateGeometry();
  });
  connect(this, &QComboBox::highlighted, this, [this](int index) {
    // Highlights count only between showPopup() and hidePopup().
    if (!open_) return;
    report(index >= 0 && index < static_cast<int>(listed_.size())
               ? std::optional(listed_[static_cast<std::size_t>(index)].id)
               : std::nullopt);
  });
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(listed_.size())) return;
    if (pick) pick(listed_[static_cast<std::size_t>(index)].id);
  });
}

void PreviewMenuView::setLabel(const QString& label) {
  setAccessibleName(label);
}

void PreviewMenuView::setItems(std::vector<PreviewMenuItem> items) {
  // An equal list returns early and keeps the current choice. After a rebuild Qt makes the first
  // entry current, so setSelection() has to follow when another one is chosen.
  if (items == listed_) return;
  const QSignalBlocker quiet(this);
  listed_ = std::move(items);
  clear();
  for (const PreviewMenuItem& item : listed_) addItem(QString::fromStdString(item.title));
  updateGeometry();
}

void PreviewMenuView::setSelection(const std::string& id) {
  const int index = selectedIndex(listed_, id);
  if (index < 0) return;
  const QSignalBlocker quiet(this);
  setCurrentIndex(index);
  updateGeometry();
}

void PreviewMenuView::showPopup() {
  open_ = true;
  QComboBox::showPopup();
}

void PreviewMenuView::hidePopup() {
  const bool wasOpen = open_;
  // Cleared before the base call, so a highlight during closing is not reported; wasOpen keeps a
  // hide without an open menu from reporting anything.
  open_ = false;
  QComboBox::hidePopup();
  if (wasOpen) report(std::nullopt);
}

void PreviewMenuView::report(const std::optional<std::string>& id) {
  if (preview) preview(id);
}

QSize PreviewMenuView::sizeHint() const {
  QSize standard = QComboBox::sizeHint();
  if (currentIndex() < 0) return standard;
  const double measured = fontMetrics().horizontalAdvance(currentText());
  // The title's width is rounded up and 46 added for the rest of the button: 60.3 gives 61 + 46 =
  // 107, which is used if the standard width is 140 but cut to 90 if that is the standard.
  standard.setWidth(std::min(standard.width(), static_cast<int>(std::ceil(measured)) + 46));
  return standard;
}

} // namespace quorl
