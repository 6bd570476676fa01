#pragma once

// The sheet that runs one server tool by hand (ManualTool): the tool's name and description, its
// argument schema behind a disclosure, the arguments as typed JSON, then the result with its
// pictures, and "Cancel" with "Run tool" or "Attach to draft". Closing it in any way cancels a
// running call.

#include "Quorl/Settings/ManualTool.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class Workspace;

class ManualToolView : public QWidget {
  Q_OBJECT

 public:
  // The sheet for the window's panel `panel` (a tool's server, "/" and its name); none when no
  // offered tool has that identifier.
  static ManualToolView* make(std::shared_ptr<Workspace> workspace, const std::string& panel,
                              std::function<void()> dismiss, QWidget* parent = nullptr);
  ManualToolView(std::shared_ptr<Workspace> workspace, OfferedTool tool,
                 std::function<void()> dismiss, QWidget* parent = nullptr);
  ~ManualToolView() override;

  ManualTool& model() { return *model_; }
  QPlainTextEdit& argumentsEditor() const { return *arguments_; }
  QPushButton& runButton() const { return *run_; }
  QPushButton& attachButton() const { return *attach_; }
  QPushButton& cancelButton() const { return *cancel_; }
  QLabel& errorLine() const { return *error_; }
  QLabel& resultText() const { return *resultText_; }
  QLabel* descriptionLabel() const { return description_; }
  QToolButton& schemaDisclosure() const { return *schemaToggle_; }
  QScrollArea& schemaArea() const { return *schema_; }
  // The result's pictures as shown.
  std::vector<QLabel*> pictures() const;

  QSize sizeHint() const override { return QSize(500, 360); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<Workspace> workspace_;
  std::unique_ptr<ManualTool> model_;
  std::function<void()> dismiss_;
  QLabel* description_ = nullptr;
  QToolButton* schemaToggle_;
  QScrollArea* schema_;
  QLabel* argumentsCaption_;
  QPlainTextEdit* arguments_;
  QScrollArea* result_;
  QLabel* resultText_;
  QVBoxLayout* resultColumn_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* run_;
  QPushButton* attach_;
  bool resultShown_ = false;
  ScopedConnection watch_;
};

} // namespace quorl
