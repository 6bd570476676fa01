/*
 * Fills one settings section with a checkbox, an export button and a message line, and keeps them
 * in step with a shared diagnostics model. User actions go straight to the model; its change
 * signals come back through show(), which reads the current state again instead of using the value
 * the signal carries. A finished report leads to the destination question, and the answer is
 * handed back to the model.
 */
#include "Quorl/Settings/Widgets/PerformanceDiagnosticsSection.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace quorl {

namespace {} // namespace

PerformanceDiagnosticsSection::PerformanceDiagnosticsSection(
    SettingsSection* section, std::shared_ptr<PerformanceDiagnostics> diagnostics,
    ChooseDestination choose)
    : QObject(section), diagnostics_(std::move(diagnostics)), choose_(std::move(choose)),
      section_(section) {
  toggle_ = new QCheckBox;
  toggle_->setObjectName("recordPerformance");
  toggle_->setAccessibleName(qText(PerformanceDiagnostics::toggle));
  // Showing the switch applies nothing: launch already did.
  toggle_->setChecked(diagnostics_->recording());
  section_->addRow(qText(PerformanceDiagnostics::toggle), toggle_);
  // Connected only after setChecked(), so filling in the current state does not come back as a
  // choice by the user.
  connect(toggle_, &QCheckBox::toggled, this,
          [this](bool on) { diagnostics_->setRecordingChoice(on); });

  export_ = new QPushButton(qText(PerformanceDiagnostics::exportButton));
  export_->setObjectName("exportTrace");
  export_->setFont(Appearance::interfaceFont(13));
  section_->addRow(QString(), export_);
  connect(export_, &QPushButton::clicked, this, [this] { diagnostics_->exportTrace(); });

  issue_ = settingsNote({});
  issue_->setObjectName("traceIssue");
  issueRow_ = section_->addWidget(issue_);
  section_->setFooter(qText(PerformanceDiagnostics::footer));

  watches_.push_back(diagnostics_->preparing().changed.connect([this](bool) { show(); }));
  watches_.push_back(
      diagnostics_->issue().changed.connect([this](const std::optional<std::string>&) { show(); }));
  watches_.push_back(diagnostics_->report().changed.connect(
      [this](const std::shared_ptr<PerformanceDiagnostics::Report>& report) {
        // The panel is modal: ask once the export's own notification has returned.
        if (report)
          QTimer::singleShot(0, this, [this] {
            // The report may have gone between queuing and running, so it is looked up again;
            // without a chooser the answer counts as cancelled.
            if (!diagnostics_->report().get()) return;
            diagnostics_->finishSaving(choose_ ? choose_() : std::nullopt);
          });
      }));
  // The connections only tell of later changes, so the present state is read once here.
  show();
}

void PerformanceDiagnosticsSection::show() {
  export_->setEnabled(!diagnostics_->preparing().get());
  const std::optional<std::string>& issue = diagnostics_->issue().get();
  setSettingsNote(issue_, issue ? QString::fromStdString(*issue) : QString());
  // The whole row is hidden, not just the label, so no padding or hairline is left behind.
  section_->setRowVisible(issueRow_, issue.has_value());
}

} // namespace quorl
