#pragma once

// The sheet that shares the chat as a gist: what sharing means, the export's options with every
// scope offered, and the two buttons. Uploading closes the sheet first, then starts the upload of
// the sheet's snapshot; Escape cancels, Return uploads.

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace quorl {

class Workspace;
class ChatExport;
class ExportOptionsView;

class GistShareSheetView : public QWidget {
  Q_OBJECT

 public:
  GistShareSheetView(std::shared_ptr<Workspace> m, std::shared_ptr<ChatExport> chatExport,
                     QWidget* parent = nullptr);

  QLabel& titleLabel() const { return *title_; }
  QLabel& noteLabel() const { return *note_; }
  ExportOptionsView& options() const { return *options_; }
  QPushButton& cancelButton() const { return *cancel_; }
  QPushButton& uploadButton() const { return *upload_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  std::weak_ptr<Workspace> m_;
  std::shared_ptr<ChatExport> export_;
  QWidget* symbol_;
  QLabel* title_;
  QLabel* note_;
  QWidget* well_;
  ExportOptionsView* options_;
  QPushButton* cancel_;
  QPushButton* upload_;
};

} // namespace quorl
