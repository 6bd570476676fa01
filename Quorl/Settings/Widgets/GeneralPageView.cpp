/*
 * Builds the page's sections in the constructor and joins the controls to the store in both
 * directions. A change to a preference control goes through `edit`, which stores a modified copy
 * of the preferences; the store's signal then runs showPreferences and showTranscription, which
 * fill the controls with their signals blocked so that nothing is written back. Both are also
 * called once at the end of the constructor for the first fill. The cost note is separate: it is
 * worked out only for a visible page, and only when the cost revision has moved.
 */
#include "Quorl/Settings/Widgets/GeneralPageView.hpp"

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Settings/GeneralSettings.hpp"
#include "Quorl/Settings/Widgets/ExternalEditorRow.hpp"
#include "Quorl/Settings/Widgets/HiddenTagsSection.hpp"
#include "Quorl/Settings/Widgets/PerformanceDiagnosticsSection.hpp"
#include "Quorl/Settings/Widgets/SettingsPanels.hpp"
#include "Quorl/Settings/Widgets/ValueStepperRow.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quorl {

namespace {

QCheckBox* switchFor(const char* name, const QString& accessible) {
  auto* box = new QCheckBox;
  box->setObjectName(name);
  box->setAccessibleName(accessible);
  return box;
}

// QCheckBox emits toggled for changes made in code too, and `bind` stores preferences on toggled.
// Without the blocker, showing a stored value would write the preferences again.
void setChecked(QCheckBox* box, bool on) {
  if (box->isChecked() == on) return;
  const QSignalBlocker quiet(box);
  box->setChecked(on);
}

// The application's defaults domain, or none when it can't be opened.
std::shared_ptr<UserDefaults> applicationDefaults() {
  try {
    return std::make_shared<UserDefaults>();
  } catch (const std::exception&) {
    // The page is still built in this case; PerformanceDiagnostics is then given a null pointer.
    return nullptr;
  }
}

} // namespace

GeneralPageView::GeneralPageView(Workspace& m, QWidget* parent) : SettingsForm(parent), m_(m) {
  WorkspaceStore& store = m_.store();
  // Each control writes the whole preferences back with its one field changed.
  const auto edit = [this](auto change) {
    // Read afresh at each change, not once when the page is built, so that writing the whole
    // struct back doesn't undo fields changed elsewhere in the meantime.
    Preferences next = m_.store().prefs().get();
    change(next);
    m_.store().setPrefs(std::move(next));
  };
  // The slot holds its own copy of `edit`, since the local one is gone once the constructor
  // returns. The inner lambda can capture by reference because `edit` runs it at once. With
  // &Preferences::vim, switching the box on sets p.vim to true and leaves the other fields as
  // read.
  const auto bind = [&](QCheckBox* box, bool Preferences::*field) {
    connect(box, &QCheckBox::toggled, this,
            [edit, field](bool on) { edit([&](Preferences& p) { p.*field = on; }); });
  };

  // Editing
  SettingsSection* editing = addSection("Editing");
  vim_ = switchFor("vim", "Vim editing");
  editing->addRow("Vim editing", vim_);
  bind(vim_, &Preferences::vim);
  // Shared by the editor row and the diagnostics section; the copies in their lambdas keep the
  // panels alive after the constructor ends.
  const std::shared_ptr<FilePanels> panels = settingsPanels(m_, this);
  editor_ = new ExternalEditorRow(editing, store.externalDrafts(),
                                  [panels] { return panels->chooseFile("desktop"); });
  sendWith_ = new QComboBox;
  sendWith_->setObjectName("sendWith");
  // The order of these two items matters: showPreferences selects index 1 when returnToSend is
  // true and index 0 otherwise, while the handler below reads the bool stored with the item.
  sendWith_->addItem("⌘Return", false);
  sendWith_->addItem("Return", true);
  editing->addRow("Send with", sendWith_, qText(GeneralTexts::sendWithHelp));
  connect(sendWith_, &QComboBox::activated, this, [this, edit](int index) {
    const bool returnToSend = sendWith_->itemData(index).toBool();
    edit([&](Preferences& p) { p.returnToSend = returnToSend; });
  });

  // Chats
  SettingsSection* chats = addSection("Chats");
  autotitle_ = switchFor("autotitle", "Auto-title chats");
  chats->addRow("Auto-title chats", autotitle_);
  bind(autotitle_, &Preferences::autotitle);
  // Two lines under the section: what titles use, and what they cost.
  autotitleNote_ = chats->setFooter(qText(autotitleFooter(store.prefs().get().autotitle)));
  // Left empty here and filled by showCostNote when the page is first shown.
  costNote_ = settingsNote({});
  costNote_->setObjectName("titleCostNote");
  costNote_->setToolTip(plainToolTip(qText(GeneralTexts::costNoteHelp)));
  chats->setFooterWidget(costNote_);

  // Hidden tags: the one section here that saves through the library itself.
  SettingsSection* hidden = addSection(qText(HiddenTagsSection::header));
  hiddenTags_ =
      new HiddenTagsSection(hidden, store.tagIndex().get().hiddenNames(),
                            [this](std::string_view text, const std::vector<std::string>& from) {
                              return saveHiddenTags(m_, text, from);
                            });

  SettingsSection* notifying = addSection();
  notify_ = switchFor("notify", "Notify in background");
  notifying->addRow("Notify in background", notify_);
  notifying->setFooter(qText(GeneralTexts::notifyFooter));
  bind(notify_, &Preferences::notify);

  // Voice input
  SettingsSection* voice = addSection("Voice input");
  transcription_ = new QComboBox;
  transcription_->setObjectName("transcriptionModel");
  transcription_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  voice->addRow("Transcription model", transcription_);
  voice->setFooter(qText(GeneralTexts::voiceFooter));
  // activated fires only for a choice made by the user, so refilling the list in showTranscription
  // doesn't store a model.
  connect(transcription_, &QComboBox::activated, this, [this, edit](int index) {
    const std::string id = transcription_->itemData(index).toString().toStdString();
    edit([&](Preferences& p) { p.voiceModel = id; });
  });

  // Window
  SettingsSection* window = addSection("Window");
  auto* menuLabel = new QWidget;
  auto* menuLines = new QVBoxLayout(menuLabel);
  menuLines->setContentsMargins(0, 0, 0, 0);
  menuLines->setSpacing(2);
  auto* menuTitle = new QLabel("Menu bar icon", menuLabel);
  menuTitle->setTextFormat(Qt::PlainText);
  menuLines->addWidget(menuTitle);
  menuLines->addWidget(settingsNote(qText(GeneralTexts::menuBarNote), menuLabel));
  menuBar_ = switchFor("menuBar", "Menu bar icon");
  window->addRow(menuLabel, menuBar_, qText(GeneralTexts::menuBarHelp));
  bind(menuBar_, &Preferences::menuBar);
  inspectorWidth_ = new ValueStepperRow(
      "Reserved inspector width", [](double width) { return qText(inspectorWidthText(width)); },
      ValueStepper{.minimum = 200, .maximum = 380, .step = 10},
      [&store] {
        // `store` is itself a reference, so this capture refers to the workspace's store and not
        // to a local that ends with the constructor.
        return static_cast<double>(inspectorWidthValue(store.prefs().get().inspectorWidth));
      },
      [edit](double width) { edit([&](Preferences& p) { p.inspectorWidth = width; }); });
  window->addRow("Reserved inspector width", inspectorWidth_);

  // Diagnostics
  SettingsSection* trace = addSection(qText(PerformanceDiagnostics::header));
  auto diagnostics = std::make_shared<PerformanceDiagnostics>(
      PerformanceTrace::shared(), applicationDefaults(), store.scheduler());
  diagnostics_ = new PerformanceDiagnosticsSection(trace, std::move(diagnostics), [panels] {
    return panels->chooseDestination("jsonl", PerformanceTrace::exportName);
  });

  // The transcription list is refreshed here as well, because its selected entry comes from the
  // voiceModel preference.
  watches_.push_back(store.prefs().changed.connect([this](const Preferences&) {
    showPreferences();
    showTranscription();
  }));
  watches_.push_back(store.transcribers().changed.connect(
      [this](const std::vector<CatalogModel>&) { showTranscription(); }));
  // A hidden page skips the work; showEvent catches up by comparing revisions when the page
  // appears.
  watches_.push_back(store.costRevision().changed.connect([this](std::int64_t) {
    if (isVisible()) showCostNote();
  }));
  watches_.push_back(store.tagIndex().changed.connect(
      [this](const ChatTagIndex& index) { hiddenTags_->follow(index.hiddenNames()); }));
  showPreferences();
  showTranscription();
}

GeneralPageView::~GeneralPageView() = default;

// Work that only matters to someone looking at the page waits until here: the cost note, and a
// catalog refresh if wantsTranscriberRefresh asks for one.
void GeneralPageView::showEvent(QShowEvent* event) {
  SettingsForm::showEvent(event);
  showCostNote();
  if (wantsTranscriberRefresh(m_.store())) m_.catalog().refreshCatalogIfNeeded(false);
}

void GeneralPageView::showPreferences() {
  const Preferences& prefs = m_.store().prefs().get();
  setChecked(vim_, prefs.vim);
  setChecked(autotitle_, prefs.autotitle);
  setChecked(notify_, prefs.notify);
  setChecked(menuBar_, prefs.menuBar);
  {
    const QSignalBlocker quiet(sendWith_);
    sendWith_->setCurrentIndex(prefs.returnToSend ? 1 : 0);
  }
  // Takes no value, since the row was given a getter that reads the width from the store.
  inspectorWidth_->refresh();
  setSettingsNote(autotitleNote_, qText(autotitleFooter(prefs.autotitle)));
}

// Rebuilds the whole list, as either the models or the selected id may have changed. The current
// id is passed in along with the known models.
void GeneralPageView::showTranscription() {
  const std::string& current = m_.store().prefs().get().voiceModel;
  const std::vector<TranscriptionOption> options =
      transcriptionOptions(m_.store().transcribers().get(), current);
  const QSignalBlocker quiet(transcription_);
  transcription_->clear();
  for (const TranscriptionOption& option : options) {
    transcription_->addItem(QString::fromStdString(option.name), QString::fromStdString(option.id));
    // The item just added is the last one: with ids a, b, c and current b, the count is 2 after
    // adding b, so index 1 is selected. With no match, Qt keeps the first added item selected.
    if (option.id == current) transcription_->setCurrentIndex(transcription_->count() - 1);
  }
}

// costRevision_ starts without a value, which equals no revision, so the first call does the work.
// After a note made at revision 7, further calls return early until the store reports another
// number, such as 8.
void GeneralPageView::showCostNote() {
  const std::int64_t revision = m_.store().costRevision().get();
  if (costRevision_ == revision) return;
  costRevision_ = revision;
  setSettingsNote(costNote_, QString::fromStdString(titleCostNote(m_.store().library())));
}

} // namespace quorl
