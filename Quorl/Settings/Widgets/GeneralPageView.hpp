#pragma once

// The General page of the settings window: writing and sending, automatic titles and their cost,
// hidden tags, notifications, the transcription model, the window's menu bar item and inspector
// width, and the performance trace. Controls change only the store's preferences (the window
// saves them); the hidden tags, the outside editor and the trace keep their own stores.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quorl {

class ValueStepperRow;
class Workspace;
class ExternalEditorRow;
class HiddenTagsSection;
class PerformanceDiagnosticsSection;

class GeneralPageView : public SettingsForm {
 public:
  explicit GeneralPageView(Workspace& m, QWidget* parent = nullptr);
  ~GeneralPageView() override;

  QCheckBox* vim() const { return vim_; }
  QComboBox* sendWith() const { return sendWith_; }
  QCheckBox* autotitle() const { return autotitle_; }
  QLabel* autotitleNote() const { return autotitleNote_; }
  QLabel* costNote() const { return costNote_; }
  QCheckBox* notify() const { return notify_; }
  QComboBox* transcription() const { return transcription_; }
  QCheckBox* menuBar() const { return menuBar_; }
  ValueStepperRow* inspectorWidth() const { return inspectorWidth_; }
  ExternalEditorRow& externalEditor() const { return *editor_; }
  HiddenTagsSection& hiddenTags() const { return *hiddenTags_; }
  PerformanceDiagnosticsSection& diagnostics() const { return *diagnostics_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showPreferences();
  void showTranscription();
  void showCostNote();

  Workspace& m_;
  QCheckBox* vim_;
  QComboBox* sendWith_;
  QCheckBox* autotitle_;
  QLabel* autotitleNote_;
  QLabel* costNote_;
  QCheckBox* notify_;
  QComboBox* transcription_;
  QCheckBox* menuBar_;
  ValueStepperRow* inspectorWidth_;
  ExternalEditorRow* editor_;
  HiddenTagsSection* hiddenTags_;
  PerformanceDiagnosticsSection* diagnostics_;
  // The spend revision the cost note was worked out for.
  std::optional<std::int64_t> costRevision_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
