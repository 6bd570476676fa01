#pragma once

// The options of an export: the "Include" picker over the scopes offered, the checklist of
// replies while the exchange is picked, and the one-line count of what goes out. It edits only
// the export's `scope` and `chosen`, and follows them when they change elsewhere.

#include <QWidget>

#include <memory>
#include <vector>

#include "QuorlCore/Platform/Signal.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

namespace quorl {

class ChatExport;
enum class ExportScope;

class ExportOptionsView : public QWidget {
  Q_OBJECT

 public:
  ExportOptionsView(std::shared_ptr<ChatExport> chatExport, bool markdown,
                    QWidget* parent = nullptr);

  QComboBox& picker() const { return *picker_; }
  QScrollArea& checklist() const { return *checklist_; }
  const std::vector<QCheckBox*>& checkboxes() const { return boxes_; }
  QLabel& summary() const { return *summary_; }

 private:
  void refresh();
  void restyle();

  std::shared_ptr<ChatExport> export_;
  std::vector<ExportScope> offered_;
  QComboBox* picker_;
  QScrollArea* checklist_;
  std::vector<QCheckBox*> boxes_;
  QLabel* summary_;
  ScopedConnection scopeWatch_;
  ScopedConnection chosenWatch_;
};

} // namespace quorl
