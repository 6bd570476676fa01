/*
 * Builds one section of labels, a button and a progress bar, then keeps them in step with the
 * store's image optimisation. Two paths lead to the screen: showing the page or a change of
 * `running` goes through `refresh`, which refreshes `storage_` first, while the other watched
 * signals go straight to `showFigures`. `showFigures` sets the widgets from the current state and
 * remembers nothing between calls, so it can run at any time once the constructor has made them.
 * The page keeps no state of the run itself, which is why a reopened page can pick up one already
 * under way.
 */
#include "Quorl/Settings/Widgets/StoragePageView.hpp"

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

// Plain text keeps Qt from guessing that a string is rich text, and mouse selection lets the user
// copy the number.
QLabel* figure() {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setFont(Appearance::interfaceFont(13));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

} // namespace

// `storage_` reads the same library and optimisation that the watches below follow. The
// constructor ends with `showFigures` alone; `storage_.refresh()` first runs when the page is
// shown.
StoragePageView::StoragePageView(Workspace& m, QWidget* parent)
    : SettingsForm(parent), m_(m), storage_(m.store().library(), m.store().imageOptimization()) {
  section_ = addSection(qText(AttachmentStorage::header));
  referenced_ = figure();
  referenced_->setObjectName("referencedAttachments");
  referencedRow_ = section_->addRow(qText(AttachmentStorage::referencedRow), referenced_);
  recovery_ = figure();
  recovery_->setObjectName("recoveryCopies");
  recoveryRow_ = section_->addRow(qText(AttachmentStorage::recoveryRow), recovery_);

  auto* stack = new QWidget;
  auto* column = new QVBoxLayout(stack);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  optimize_ = new QPushButton(qText(AttachmentStorage::optimizeButton), stack);
  optimize_->setObjectName("optimizeImages");
  optimize_->setFont(Appearance::interfaceFont(13));
  column->addWidget(optimize_, 0, Qt::AlignLeft);
  column->addWidget(
      settingsNote(QString::fromStdString(AttachmentStorage::explanation(userLocale())), stack));
  progress_ = new QProgressBar(stack);
  progress_->setObjectName("optimizationProgress");
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  column->addWidget(progress_);
  // No member holds this label: `showFigures` finds it by its object name, so the two strings must
  // stay the same.
  auto* progressLabel = settingsNote({}, stack);
  progressLabel->setObjectName("optimizationProgressLabel");
  column->addWidget(progressLabel);
  outcome_ = settingsNote({}, stack);
  outcome_->setObjectName("optimizationOutcome");
  column->addWidget(outcome_);
  error_ = settingsNote({}, stack);
  error_->setObjectName("storageError");
  column->addWidget(error_);
  section_->addWidget(stack);

  ImageOptimization& optimization = m_.store().imageOptimization();
  connect(optimize_, &QPushButton::clicked, this, [this] { m_.store().imageOptimization().run(); });
  // `running` changes at both ends of a run, so `storage_` is refreshed when a run begins and
  // again when it is over. The signals below arrive during a run and only redraw.
  watches_.push_back(optimization.running.changed.connect([this](bool) { refresh(); }));
  // The generic parameter pack lets one lambda serve signals that carry values of different types.
  const auto follow = [this](auto&&...) { showFigures(); };
  watches_.push_back(optimization.checked.changed.connect(follow));
  watches_.push_back(optimization.total.changed.connect(follow));
  watches_.push_back(optimization.replaced.changed.connect(follow));
  watches_.push_back(optimization.savedBytes.changed.connect(follow));
  watches_.push_back(optimization.error.changed.connect(follow));
  watches_.push_back(optimization.hasRun.changed.connect(follow));
  showFigures();
}

void StoragePageView::showEvent(QShowEvent* event) {
  SettingsForm::showEvent(event);
  refresh();
}

void StoragePageView::refresh() {
  storage_.refresh();
  showFigures();
}

void StoragePageView::showFigures() {
  const ImageOptimization& optimization = m_.store().imageOptimization();
  const bool running = optimization.running.get();
  // Without a total the label keeps its old text, but the line below hides its row, so a stale
  // figure is not seen.
  if (storage_.total())
    referenced_->setText(QString::fromStdString(formatByteCount(*storage_.total())));
  section_->setRowVisible(referencedRow_, storage_.total().has_value());
  recovery_->setText(QString::fromStdString(formatByteCount(storage_.recoveryBytes())));
  section_->setRowVisible(recoveryRow_, storage_.recoveryBytes() >= 1);
  optimize_->setEnabled(!running);
  progress_->setVisible(running);
  auto* progressLabel = findChild<QLabel*>("optimizationProgressLabel");
  if (running) {
    // The range must be set before the value, because QProgressBar ignores a value outside its
    // range. The value is capped for the same reason: 12 checked of a total of 10 shows as 10. A
    // total of 0 gives the range 0 to 0, which Qt draws as a busy indicator.
    progress_->setRange(0, storage_.progressTotal());
    progress_->setValue(std::min(optimization.checked.get(), storage_.progressTotal()));
    setSettingsNote(progressLabel, QString::fromStdString(storage_.progressLabel()));
  } else {
    setSettingsNote(progressLabel, {});
  }
  const std::optional<std::string> outcome = storage_.outcome();
  setSettingsNote(outcome_, outcome ? QString::fromStdString(*outcome) : QString());
  const std::optional<std::string> error = storage_.errorLine();
  setSettingsNote(error_, error ? QString::fromStdString(*error) : QString());
}

} // namespace quorl
