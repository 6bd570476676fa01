#include "Quorl/Shell/Widgets/TabCanvas.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quorl {

TabCanvas::TabCanvas(Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName("canvas");
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  title_ = new QLabel(this);
  title_->setObjectName("canvasTitle");
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_);
  auto* line = new QLabel(QStringLiteral("This chat’s transcript appears here."), this);
  line->setTextFormat(Qt::PlainText);
  line->setAlignment(Qt::AlignCenter);
  line->setEnabled(false);
  layout->addWidget(line);
  layout->addStretch(1);
  editorWatch_ = workspace_.editor().changed.connect([this](const auto&) { showChat(); });
  showChat();
}

void TabCanvas::showChat() {
  title_->setText(QString::fromStdString(workspace_.editor().get().chat.title));
}

} // namespace quorl
