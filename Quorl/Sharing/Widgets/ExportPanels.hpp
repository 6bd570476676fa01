#pragma once

// The window's file panels on the toolkit's own dialogs, an export's save panel carrying the
// export's options beneath the name field. The dialog is Qt's own (not the desktop's), since only
// that one takes a view of ours.

#include "Quorl/Workspace/Ports.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

class QFileDialog;

namespace quorl {

class ExportPanels : public FilePanels {
 public:
  explicit ExportPanels(QWidget* parent) : parent_(parent) {}

  std::optional<std::filesystem::path> chooseFile(std::string_view type) override;
  std::optional<std::filesystem::path> chooseDestination(std::string_view type,
                                                         std::string_view name) override;
  std::optional<std::filesystem::path> chooseExportDestination(std::string_view type,
                                                               std::string_view name,
                                                               ChatExport& chatExport,
                                                               bool markdown) override;

  // The save dialog of an export, not yet shown: the name filled in, only the export's type
  // offered, the options beneath. The options edit `chatExport`, which must outlive the dialog.
  static QFileDialog* exportDialog(std::string_view type, std::string_view name,
                                   ChatExport& chatExport, bool markdown, QWidget* parent);

 private:
  QPointer<QWidget> parent_;
};

} // namespace quorl
