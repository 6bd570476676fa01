/*
 * Fills a tab's pane with a single transcript view, built from the workspace, its scheduler and
 * the application's formula images.
 */
#include "Quorl/Shell/Widgets/TabCanvas.hpp"

#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QVBoxLayout>

namespace quorl {

namespace {
FormulaImages* applicationFormulas = nullptr;
}

// Panes built earlier keep the pointer they were given.
void TabCanvas::setFormulas(FormulaImages* formulas) {
  applicationFormulas = formulas;
}

TabCanvas::TabCanvas(std::shared_ptr<Workspace> workspace, QWidget* parent) : QWidget(parent) {
  setObjectName("canvas");
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Fetched before the workspace is moved from, as the move leaves it empty.
  Scheduler& scheduler = workspace->store().scheduler();
  transcript_ = new TranscriptView(std::move(workspace), scheduler, applicationFormulas, this);
  layout->addWidget(transcript_);
}

} // namespace quorl
