/*
 * Asks the user for a file to open or a place to save, and returns the path or nothing when the
 * dialog is cancelled. The plain choosers use Qt's static dialogs, while an export builds its own
 * with `exportDialog` so that the options can be added to the layout. `chooseExportDestination`
 * runs that dialog, and the options write straight into the caller's export while it is open.
 */
#include "Quorl/Sharing/Widgets/ExportPanels.hpp"

#include "Quorl/Sharing/Widgets/ExportOptionsView.hpp"
#include "Quorl/Workspace/ChatExport.hpp"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quorl {

namespace {

QString exportText(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Qt's static dialogs return an empty string on cancel, which becomes `nullopt` here.
std::optional<std::filesystem::path> chosenPath(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

// The home folder stands in when the platform names no documents folder.
QString startFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

} // namespace

std::optional<std::filesystem::path> ExportPanels::chooseFile(std::string_view type) {
  // A type of "md" gives the filter "*.md"; an empty type gives no filter, so files of every kind
  // are listed.
  const QString filter = type.empty() ? QString() : "*." + exportText(type);
  return chosenPath(QFileDialog::getOpenFileName(parent_, {}, QDir::homePath(), filter));
}

std::optional<std::filesystem::path> ExportPanels::chooseDestination(std::string_view type,
                                                                     std::string_view name) {
  const QString file = QDir(startFolder()).filePath(exportText(name));
  return chosenPath(QFileDialog::getSaveFileName(parent_, {}, file, "*." + exportText(type)));
}

QFileDialog* ExportPanels::exportDialog(std::string_view type, std::string_view name,
                                        ChatExport& chatExport, bool markdown, QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName("exportSavePanel");
  // A native dialog would have no Qt layout to take the options added below.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(startFolder());
  const QString extension = exportText(type);
  // For Markdown with the type "md" this reads "Markdown (*.md)".
  dialog->setNameFilter((markdown ? QStringLiteral("Markdown") : QStringLiteral("HTML")) + " (*." +
                        extension + ")");
  // Added to a typed name that has no suffix, so "notes" is saved as "notes.md" for the type "md".
  dialog->setDefaultSuffix(extension);
  dialog->selectFile(exportText(name));

  // The options, 8 points in from every edge of a 360-point frame, as tall as the exchange needs.
  auto* host = new QWidget(dialog);
  host->setObjectName("exportAccessory");
  host->setFixedSize(360, int(chatExport.accessoryHeight()));
  auto* frame = new QVBoxLayout(host);
  frame->setContentsMargins(8, 8, 8, 8);
  // The dialog's layout holds the snapshot only by reference: the view shares nothing it owns.
  auto* options = new ExportOptionsView(
      std::shared_ptr<ChatExport>(std::shared_ptr<ChatExport>(), &chatExport), markdown, host);
  frame->addWidget(options, 0, Qt::AlignLeft | Qt::AlignTop);
  // Rows count from 0, so `rowCount()` is the first row past the existing ones; the options span
  // all the columns there.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
    grid->addWidget(host, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  } else if (dialog->layout()) {
    dialog->layout()->addWidget(host);
  }
  return dialog;
}

std::optional<std::filesystem::path> ExportPanels::chooseExportDestination(std::string_view type,
                                                                           std::string_view name,
                                                                           ChatExport& chatExport,
                                                                           bool markdown) {
  QFileDialog* dialog = exportDialog(type, name, chatExport, markdown, parent_);
  // Modal to the application; the options have edited the snapshot by the time it returns.
  const bool accepted = dialog->exec() == QDialog::Accepted;
  // Read before the dialog is deleted. The list alone doesn't show consent, since a file may be
  // selected on cancel too, so `accepted` is tested as well.
  const QStringList files = dialog->selectedFiles();
  // This also destroys the options view, so its non-owning pointer to `chatExport` doesn't outlast
  // the call.
  delete dialog;
  if (!accepted || files.isEmpty()) return std::nullopt;
  return chosenPath(files.front());
}

} // namespace quorl
