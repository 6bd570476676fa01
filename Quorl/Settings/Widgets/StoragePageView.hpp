#pragma once

// The Storage page of the settings window: what the library's attachments take, the recovery
// copies kept on this machine, and the image optimisation with its progress and outcome. The
// optimisation belongs to the store, so a run outlives the page and shows again on reopening.

#include "Quorl/Settings/AttachmentStorage.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorl {

class Workspace;

class StoragePageView : public SettingsForm {
 public:
  explicit StoragePageView(Workspace& m, QWidget* parent = nullptr);

  const AttachmentStorage& storage() const { return storage_; }
  QLabel* referenced() const { return referenced_; }
  QLabel* recovery() const { return recovery_; }
  QWidget* referencedRow() const { return referencedRow_; }
  QWidget* recoveryRow() const { return recoveryRow_; }
  QPushButton* optimize() const { return optimize_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* outcome() const { return outcome_; }
  QLabel* error() const { return error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void showFigures();

  Workspace& m_;
  AttachmentStorage storage_;
  SettingsSection* section_;
  QLabel* referenced_;
  QLabel* recovery_;
  QWidget* referencedRow_;
  QWidget* recoveryRow_;
  QPushButton* optimize_;
  QProgressBar* progress_;
  QLabel* outcome_;
  QLabel* error_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
