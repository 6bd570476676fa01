/*
 * Lets the settings pages ask for an existing file or a place to save one. settingsPanels() hands
 * out the panels registered in the workspace's hooks while they exist, and otherwise makes a new
 * set that runs Qt's file dialogs and turns their answers into optional paths.
 */
#include "Quorl/Settings/Widgets/SettingsPanels.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace quorl {

namespace {

class DialogPanels : public FilePanels {
 public:
  explicit DialogPanels(QWidget* parent) : parent_(parent) {}

  std::optional<std::filesystem::path> chooseFile(std::string_view type) override {
    const QString extension = QString::fromUtf8(type.data(), qsizetype(type.size()));
    // Desktop entries are where applications are: start among the installed ones.
    const QString start =
        extension == "desktop" ? QStringLiteral("/usr/share/applications") : QDir::homePath();
    // The type "desktop" becomes "*.desktop"; an empty type gives no filter, so files of any kind
    // can be chosen.
    const QString filter = extension.isEmpty() ? QString() : "*." + extension;
    return answer(QFileDialog::getOpenFileName(parent_, {}, start, filter));
  }

  std::optional<std::filesystem::path> chooseDestination(std::string_view type,
                                                         std::string_view name) override {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The suggested name is joined to the documents folder, so the dialog opens there with the
    // name filled in.
    const QString file =
        QDir(folder).filePath(QString::fromUtf8(name.data(), qsizetype(name.size())));
    const QString filter = "*." + QString::fromUtf8(type.data(), qsizetype(type.size()));
    return answer(QFileDialog::getSaveFileName(parent_, {}, file, filter));
  }

 private:
  static std::optional<std::filesystem::path> answer(const QString& chosen) {
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }

  // Becomes null if the widget is destroyed while a caller still holds the panels; a later dialog
  // then opens without a parent.
  QPointer<QWidget> parent_;
};

} // namespace

std::shared_ptr<FilePanels> settingsPanels(Workspace& m, QWidget* parent) {
  if (auto panels = m.hooks().filePanels.lock()) return panels;
  return std::make_shared<DialogPanels>(parent);
}

} // namespace quorl
