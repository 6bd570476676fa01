#include "Quorl/Shell/Widgets/ChatWindow.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quorl {

ChatWindow::ChatWindow(std::unique_ptr<TabModel> tab, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)) {
  setObjectName("chat");
  setMinimumSize(minimumWidth, minimumHeight);
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_, 1);
  editorWatch_ = tab_->workspace().editor().changed.connect([this](const auto&) { showChat(); });
  showChat();
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::showChat() {
  const std::string& title = tab_->workspace().editor().get().chat.title;
  const QString shown = title.empty() ? QStringLiteral("New Chat") : QString::fromStdString(title);
  title_->setText(shown);
  setWindowTitle(shown);
}

} // namespace quorl
