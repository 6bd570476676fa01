#pragma once

// The "Diagnostics" section: the recording switch, the export button and its message line. An
// export ready to be kept asks where at once; the prepared file goes whatever the answer.

#include "Quorl/Settings/PerformanceDiagnostics.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorl {

class SettingsSection;

class PerformanceDiagnosticsSection : public QObject {
 public:
  // Asks where to keep the export; none when the user cancelled.
  using ChooseDestination = std::function<std::optional<std::filesystem::path>()>;

  PerformanceDiagnosticsSection(SettingsSection* section,
                                std::shared_ptr<PerformanceDiagnostics> diagnostics,
                                ChooseDestination choose);

  PerformanceDiagnostics& diagnostics() const { return *diagnostics_; }
  QCheckBox* toggle() const { return toggle_; }
  QPushButton* exportButton() const { return export_; }
  QLabel* issue() const { return issue_; }

 private:
  void show();

  std::shared_ptr<PerformanceDiagnostics> diagnostics_;
  ChooseDestination choose_;
  SettingsSection* section_;
  QCheckBox* toggle_;
  QPushButton* export_;
  QLabel* issue_;
  QWidget* issueRow_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
