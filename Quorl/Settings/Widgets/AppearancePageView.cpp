/*
 * Builds the Appearance page and keeps it in step with the store's preferences. A control copies
 * the current preferences, changes its own field and hands the whole value to write(); the store's
 * change signal then runs refresh(), which sets the controls with their signals blocked so that
 * nothing is written back. The theme menus can also apply a look without storing it, as a preview.
 * Importing and deleting themes go through import_, whose own signal runs refreshImport().
 */
#include "Quorl/Settings/Widgets/AppearancePageView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/PreviewMenuView.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Rendering/ThemeDownload.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace quorl {

namespace {

// A row of widgets, vertically centred, with the given spacing.
QWidget* appearanceRun(std::initializer_list<QWidget*> parts, int spacing) {
  // Made without a parent; the layout it is added to takes ownership, as this row's layout does
  // with the parts.
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(spacing);
  for (QWidget* part : parts) {
    // A null part stands for a stretch that pushes the parts after it to the right edge.
    if (part) {
      line->addWidget(part, 0, Qt::AlignVCenter);
    } else {
      line->addStretch(1);
    }
  }
  return row;
}

// The palette holds a fixed colour rather than a role of the look, so this has to run again
// whenever the look changes.
void paintGlassValue(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  label->setPalette(palette);
}

// The "Appearance" segments as one control: joined buttons, the chosen one in the selection
// accent, redrawn with the look.
void styleAppearanceSegments(QWidget* segmented) {
  const auto color = [](Palette::Role role) { return Appearance::color(role).name(); };
  // Each segment drops its left border and relies on its neighbour's right one, so joints are one
  // pixel wide; only the first segment draws its own left edge. The arguments fill %1 to %6 in
  // order: rule, raised, ink, hover, accent, paper.
  segmented->setStyleSheet(
      QStringLiteral(
          "QToolButton { border: 1px solid %1; border-left-width: 0; padding: 3px 12px;"
          " background: %2; color: %3; }"
          "QToolButton#firstSegment { border-left-width: 1px; border-top-left-radius: 5px;"
          " border-bottom-left-radius: 5px; }"
          "QToolButton#lastSegment { border-top-right-radius: 5px;"
          " border-bottom-right-radius: 5px; }"
          "QToolButton:hover { background: %4; }"
          "QToolButton:checked { background: %5; border-color: %5; color: %6; }")
          .arg(color(Palette::Role::rule), color(Palette::Role::raised), color(Palette::Role::ink),
               color(Palette::Role::hover), color(Palette::Role::accent),
               color(Palette::Role::paper)));
}

} // namespace

AppearancePageView::AppearancePageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m), import_(m) {
  // Window
  SettingsSection* window = addSection(QStringLiteral("Window"));
  auto* segmented = new QWidget();
  segmented->setAccessibleName(QStringLiteral("Appearance"));
  auto* segmentLine = new QHBoxLayout(segmented);
  segmentLine->setContentsMargins(0, 0, 0, 0);
  segmentLine->setSpacing(0);
  auto* group = new QButtonGroup(segmented);
  group->setExclusive(true);
  for (std::size_t i = 0; i < appearanceChoices.size(); ++i) {
    auto* segment = new QToolButton(segmented);
    segment->setText(QString::fromUtf8(appearanceChoices[i].second.data(),
                                       static_cast<qsizetype>(appearanceChoices[i].second.size())));
    segment->setCheckable(true);
    segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
    segment->setMinimumWidth(64);
    // The object names are what the style sheet's rounded end rules match on.
    if (i == 0) segment->setObjectName(QStringLiteral("firstSegment"));
    if (i + 1 == appearanceChoices.size()) segment->setObjectName(QStringLiteral("lastSegment"));
    // The button's id is its index in appearanceChoices, which the click handler uses to find the
    // chosen value. segments_ keeps the same order.
    group->addButton(segment, static_cast<int>(i));
    segmentLine->addWidget(segment);
    segments_[i] = segment;
  }
  styleAppearanceSegments(segmented);
  // With the segmented widget as context, Qt drops the connection when the widget is destroyed, so
  // the captured pointer is not used after that.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, segmented,
          [segmented] { styleAppearanceSegments(segmented); });
  // idClicked comes from clicks, not from setChecked(), so refresh() can move the selection
  // without causing a write.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) {
    Preferences next = m_.store().prefs().get();
    next.appearance = appearanceChoices[static_cast<std::size_t>(id)].first;
    write(next);
  });
  window->addRow(QStringLiteral("Appearance"), segmented);

  solid_ = new QCheckBox();
  solid_->setAccessibleName(QStringLiteral("Solid panels"));
  // toggled also fires when code changes the box, which is why refresh() blocks its signals.
  connect(solid_, &QCheckBox::toggled, this, [this](bool on) {
    Preferences next = m_.store().prefs().get();
    next.solid = on;
    write(next);
  });
  window->addRow(QStringLiteral("Solid panels"), solid_);

  glass_ = new QSlider(Qt::Horizontal);
  glass_->setRange(0, glassSteps);
  glass_->setSingleStep(1);
  glass_->setPageStep(2);
  glass_->setFixedWidth(180);
  glass_->setAccessibleName(QStringLiteral("Titlebar glass"));
  connect(glass_, &QSlider::valueChanged, this, [this](int position) {
    Preferences next = m_.store().prefs().get();
    // The slider counts whole steps and the preference is a fraction from 0 to 1; the cast keeps
    // the division from being done in integers.
    next.titlebarGlass = static_cast<double>(position) / glassSteps;
    write(next);
  });
  glassValue_ = new QLabel();
  glassValue_->setTextFormat(Qt::PlainText);
  glassValue_->setFixedWidth(40);
  glassValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont digits = Appearance::interfaceFont(13);
  glassValue_->setFont(digits);
  paintGlassValue(glassValue_);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, glassValue_,
          [this] { paintGlassValue(glassValue_); });
  // Both parts have fixed widths, so the slider stays put as the figure beside it gains or loses
  // digits.
  window->addRow(QStringLiteral("Titlebar glass"), appearanceRun({glass_, glassValue_}, 8));

  // Themes
  SettingsSection* themes = addSection(QStringLiteral("Themes"));
  lightMenu_ = makeThemeMenu(this, false);
  themes->addRow(QStringLiteral("Light theme"), lightMenu_);
  darkMenu_ = makeThemeMenu(this, true);
  themes->addRow(QStringLiteral("Dark theme"), darkMenu_);
  delete_ = new QPushButton(QStringLiteral("Delete Imported Theme\u2026"));
  deleteMenu_ = new QMenu(delete_);
  delete_->setMenu(deleteMenu_);
  // Room for the title beside the menu's arrow.
  delete_->setMinimumWidth(delete_->sizeHint().width() + 24);
  // The entries are rebuilt at each opening, so they match the themes stored at that moment.
  connect(deleteMenu_, &QMenu::aboutToShow, this, [this] {
    deleteMenu_->clear();
    for (const DeleteMenuEntry& entry : deleteMenuEntries(m_.store().prefs().get().themes)) {
      QAction* action = deleteMenu_->addAction(QString::fromStdString(entry.label));
      // The theme is copied into the handler, because `entry` refers to an element of a list that
      // is gone once the loop ends.
      connect(action, &QAction::triggered, this,
              [this, theme = entry.theme] { import_.confirmDelete(theme); });
    }
  });
  themes->addRow(QString(), delete_);

  // Import theme
  SettingsSection* importing = addSection(QStringLiteral("Import theme"));
  address_ = new QLineEdit();
  address_->setPlaceholderText(
      QString::fromUtf8(ThemeImport::galleryHost.data(),
                        static_cast<qsizetype>(ThemeImport::galleryHost.size())) +
      QStringLiteral("/themes/\u2026"));
  address_->setMinimumWidth(260);
  address_->setAccessibleName(QStringLiteral("Theme URL"));
  // The import button depends on the address, so it is brought up to date with each edit.
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
    import_.setAddress(text.toStdString());
    refreshImport();
  });
  connect(address_, &QLineEdit::returnPressed, this, [this] { import_.importFromAddress(); });
  importing->addRow(QStringLiteral("Theme URL"), address_);

  chooseFile_ = new QPushButton(QStringLiteral("Choose JSON file\u2026"));
  connect(chooseFile_, &QPushButton::clicked, this, [this] { import_.importFile(); });
  auto* spinner = new QProgressBar();
  spinner->setRange(0, 0); // busy, with no figure
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 8);
  spinner->setAccessibleName(QStringLiteral("Importing"));
  spinner_ = spinner;
  importURL_ = new QPushButton(QStringLiteral("Import URL"));
  connect(importURL_, &QPushButton::clicked, this, [this] { import_.importFromAddress(); });
  // The null between the file button and the spinner is the stretch: choosing a file stays on the
  // left, the address import on the right.
  importing->addWidget(appearanceRun({chooseFile_, nullptr, spinner_, importURL_}, 8));
  status_ = settingsNote(QString());
  importing->setFooterWidget(status_);

  importWatch_ = import_.changed.connect([this] { refreshImport(); });
  watch_ = m_.store().prefs().changed.connect([this](const Preferences&) { refresh(); });
  // Both watches report later changes only, so the first fill is done by hand. It comes last
  // because it touches widgets from each section.
  refresh();
  refreshImport();
}

// Searches by value, since a segment's position comes from the order of appearanceChoices and not
// from the enumeration. An appearance missing from that list gives null.
QAbstractButton* AppearancePageView::appearanceSegment(ThemeAppearance appearance) const {
  for (std::size_t i = 0; i < appearanceChoices.size(); ++i) {
    if (appearanceChoices[i].first == appearance) return segments_[i];
  }
  return nullptr;
}

PreviewMenuView* AppearancePageView::makeThemeMenu(QWidget* parent, bool dark) {
  auto* menu = new PreviewMenuView(parent);
  menu->setLabel(dark ? QStringLiteral("Dark theme") : QStringLiteral("Light theme"));
  // `dark` is captured by value, so one pair of handlers serves either menu and still changes the
  // right theme.
  menu->preview = [this, dark](const std::optional<std::string>& id) { previewTheme(id, dark); };
  menu->pick = [this, dark](const std::string& id) { pickTheme(id, dark); };
  return menu;
}

// Works from the preferences with the window's zoom, so a preview does not change the text size.
// The store is left alone and the highlighted theme is not saved.
void AppearancePageView::previewTheme(const std::optional<std::string>& id, bool dark) {
  Appearance::apply(previewedLook(m_.preferences().zoomedPreferences(), id, dark));
}

// Starts from the stored preferences rather than the zoomed ones, so the window's zoom does not
// end up in the saved value.
void AppearancePageView::pickTheme(const std::string& id, bool dark) {
  write(pickedTheme(m_.store().prefs().get(), id, dark));
}

// The one place where the page's own controls reach the store; the widgets are updated by
// refresh() when the change comes back.
void AppearancePageView::write(const Preferences& next) {
  m_.store().setPrefs(next);
}

void AppearancePageView::refresh() {
  const Preferences& prefs = m_.store().prefs().get();
  for (std::size_t i = 0; i < appearanceChoices.size(); ++i) {
    const QSignalBlocker quiet(segments_[i]);
    // Qt ignores unchecking the checked button of an exclusive group; checking the new one is what
    // clears the old, so the loop works in either direction.
    segments_[i]->setChecked(appearanceChoices[i].first == prefs.appearance);
  }
  {
    const QSignalBlocker quiet(solid_);
    solid_->setChecked(prefs.solid);
  }
  {
    // Unblocked, setting the slider would write its rounded position over a stored value that lies
    // between two steps.
    const QSignalBlocker quiet(glass_);
    // Rounds because a product can fall just short of a whole number: 0.29 * 100 gives slightly
    // less than 29, and a plain cast would make it 28.
    glass_->setValue(static_cast<int>(std::lround(prefs.titlebarGlass * glassSteps)));
  }
  // The text is made from the stored value, not from the slider's position, so it can be finer
  // than the steps.
  glassValue_->setText(QString::fromStdString(glassPercentText(prefs.titlebarGlass)));
  for (const bool dark : {false, true}) {
    PreviewMenuView* menu = themeMenu(dark);
    // Items go in before the selection, so that the selected id is looked up among the current
    // themes.
    menu->setItems(themeMenuItems(prefs, dark));
    menu->setSelection(dark ? prefs.darkTheme : prefs.lightTheme);
  }
  delete_->setEnabled(!prefs.themes.empty());
}

void AppearancePageView::refreshImport() {
  const QString address = QString::fromStdString(import_.address());
  // Skips equal text, because setText() moves the cursor to the end while the user may be typing
  // in the middle.
  if (address_->text() != address) address_->setText(address);
  spinner_->setVisible(import_.importing());
  importURL_->setEnabled(import_.canImportAddress());
  setSettingsNote(status_, QString::fromStdString(import_.status()));
}

} // namespace quorl
