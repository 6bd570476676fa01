/*
 * Binds font pickers, stepper rows and a check box to the store's preferences in a one-way loop. A
 * control copies the current preferences, changes its own field and hands the copy to `write`; the
 * store's change signal then calls `refresh`, which sets the controls from what is stored.
 * `refresh` must therefore never cause a write itself, or the loop would feed itself. The controls
 * hold no settings of their own.
 */
#include "Quorl/Settings/Widgets/TypographyPageView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/FontFamilies.hpp"
#include "Quorl/Settings/TypographySettings.hpp"
#include "Quorl/Settings/ValueStepper.hpp"
#include "Quorl/Settings/Widgets/ValueStepperRow.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

#include <cmath>

namespace quorl {

namespace {

// The lists are built at the first call and shared by each page made later, so a font installed
// while the program runs is not offered until the next start.
const FontFamilyLists& typographyFamilyLists() {
  static const FontFamilyLists lists{FontFamilies::installed(), FontFamilies::monospaced(),
                                     FontFamilies::proportional()};
  return lists;
}

QString typographySizeText(double size) {
  return QString::fromStdString(pointSizeText(size));
}

} // namespace

TypographyPageView::TypographyPageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m) {
  // The lambda returns by value, so each setter below changes its own copy and the stored
  // preferences stay untouched until `write`. Reading them at the moment of the change, not when
  // the page is built, keeps settings altered elsewhere in the meantime.
  const auto prefs = [this] { return m_.store().prefs().get(); };

  SettingsSection* interface = addSection(QStringLiteral("Interface"));
  uiFamily_ = fontPicker(&Preferences::uiFamily);
  interface->addRow(QStringLiteral("Interface font"), uiFamily_);
  uiSize_ = new ValueStepperRow(
      QStringLiteral("Size"), typographySizeText, ValueStepper{9, 30, 1},
      [prefs] { return prefs().uiSize; },
      [this, prefs](double size) {
        Preferences next = prefs();
        next.uiSize = size;
        write(next);
      });
  interface->addRow(QStringLiteral("Size"), uiSize_);

  messages_ = addSection(QStringLiteral("Messages and composer"));
  family_ = fontPicker(&Preferences::family);
  messages_->addRow(QStringLiteral("Content font"), family_);
  codeFamily_ = fontPicker(&Preferences::codeFamily);
  messages_->addRow(QStringLiteral("Code font"), codeFamily_);
  fontSize_ = new ValueStepperRow(
      QStringLiteral("Size"), typographySizeText, ValueStepper{9, 30, 1},
      [prefs] { return prefs().fontSize; },
      [this, prefs](double size) {
        Preferences next = prefs();
        next.fontSize = size;
        write(next);
      });
  messages_->addRow(QStringLiteral("Size"), fontSize_);
  lineHeight_ = new ValueStepperRow(
      QStringLiteral("Line height"),
      [](double value) { return QString::fromStdString(lineHeightText(value)); },
      ValueStepper{1.1, 2.0, 0.05}, [prefs] { return prefs().lineHeight; },
      [this, prefs](double value) {
        Preferences next = prefs();
        // Steps of 0.05 have no exact binary form, so repeated steps would gather small errors;
        // the value is rounded before it is stored.
        next.lineHeight = roundedLineHeight(value);
        write(next);
      });
  messages_->addRow(QStringLiteral("Line height"), lineHeight_,
                    QStringLiteral("Baseline to baseline, as a multiple of the type size."));
  limit_ = new QCheckBox();
  limit_->setAccessibleName(QStringLiteral("Limit reading width"));
  // `toggled` also fires when code changes the box, which is why `refresh` blocks its signals
  // around `setChecked`.
  connect(limit_, &QCheckBox::toggled, this, [this, prefs](bool on) {
    Preferences next = prefs();
    next.limitReadingWidth = on;
    write(next);
  });
  messages_->addRow(QStringLiteral("Limit reading width"), limit_);
  columns_ = new ValueStepperRow(
      QStringLiteral("Maximum width"),
      [](double value) {
        return QString::fromStdString(columnsText(static_cast<std::int64_t>(value)));
      },
      ValueStepper{40, 180, 5}, [prefs] { return static_cast<double>(prefs().columns); },
      [this, prefs](double value) {
        Preferences next = prefs();
        // The stepper works in doubles while the preference is a whole number. Rounding keeps a
        // result such as 84.9999 at 85, where a plain cast would cut it to 84.
        next.columns = static_cast<std::int64_t>(std::llround(value));
        write(next);
      });
  columnsRow_ = messages_->addRow(QStringLiteral("Maximum width"), columns_);

  SettingsSection* last = addSection();
  reset_ = new QPushButton(QStringLiteral("Reset to defaults"));
  connect(reset_, &QPushButton::clicked, this, [this, prefs] { write(resetTypography(prefs())); });
  last->addRow(QString(), reset_);

  // `refresh` touches all the controls, so it may be connected and called only after they exist.
  // The direct call fills the pickers, which are empty until then.
  watch_ = m_.store().prefs().changed.connect([this](const Preferences&) { refresh(); });
  refresh();
}

// The member pointer lets one function serve the three font preferences. `activated` fires only
// for a choice by the user, so selecting an item from code writes nothing back.
QComboBox* TypographyPageView::fontPicker(std::string Preferences::*field) {
  auto* picker = new QComboBox();
  picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker->setMaxVisibleItems(20);
  connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
    const QString family = picker->itemData(index).toString();
    // A divider carries no family, and an empty name must not reach the preferences.
    if (family.isEmpty()) return;
    Preferences next = m_.store().prefs().get();
    next.*field = family.toStdString();
    write(next);
  });
  return picker;
}

// Selects by the resolved family, not the stored name, so a stored font that is not installed
// still goes through `resolvedFamily` before it is looked up.
void TypographyPageView::fillFontPicker(QComboBox* picker, std::string Preferences::*field) {
  const std::string resolved =
      resolvedFamily(m_.store().prefs().get().*field, typographyFamilyLists().installed);
  // The comparison below reads `items[0]`, so this list must hold at least one item. If a missing
  // family "Foo" stood first and the user then picks an installed one, the first items differ and
  // the picker is rebuilt; otherwise its items are kept and only the selection moves.
  const std::vector<FontPickerItem> items = fontPickerItems(resolved, typographyFamilyLists());
  const QSignalBlocker quiet(picker);
  // Only the first item can change (a family missing here); the lists are the run's.
  if (picker->count() == 0 || picker->itemData(0).toString().toStdString() != items[0].family) {
    picker->clear();
    for (const FontPickerItem& item : items) {
      if (item.isDivider()) {
        picker->insertSeparator(picker->count());
      } else {
        picker->addItem(QString::fromStdString(item.title), QString::fromStdString(item.family));
      }
    }
  }
  // Looking the family up by its data avoids counting rows, as dividers take up indexes too. If
  // the family is not found, the index is -1 and the picker shows no selection.
  picker->setCurrentIndex(picker->findData(QString::fromStdString(resolved)));
}

// Replaces the preferences as a whole and leaves the controls alone; they follow through the
// change signal.
void TypographyPageView::write(const Preferences& next) {
  m_.store().setPrefs(next);
}

void TypographyPageView::refresh() {
  const Preferences& prefs = m_.store().prefs().get();
  fillFontPicker(uiFamily_, &Preferences::uiFamily);
  fillFontPicker(family_, &Preferences::family);
  fillFontPicker(codeFamily_, &Preferences::codeFamily);
  for (ValueStepperRow* row : {uiSize_, fontSize_, lineHeight_, columns_}) row->refresh();
  {
    const QSignalBlocker quiet(limit_);
    limit_->setChecked(prefs.limitReadingWidth);
  }
  // Hiding the row leaves `columns` as it was, so turning the limit on again brings back the
  // earlier width.
  messages_->setRowVisible(columnsRow_, prefs.limitReadingWidth);
}

} // namespace quorl
