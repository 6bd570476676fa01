#pragma once

// The "iCloud" section's content: the sync server's fields (CloudServerFormView) above the
// replica's status part (CloudSetupView). The status part shows `CloudSetupContent` for the
// binding's snapshot, rebuilt after each change, and each button calls exactly one action.
// Showing it looks for an offer unless the library is linked; hiding it before that look starts
// drops it.

#include "Quorl/Settings/CloudServerForm.hpp"
#include "Quorl/Settings/CloudSetupContent.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class FilePanels;
class SettingsSection;

class CloudSetupView : public QWidget {
 public:
  // `panels` answer the key sheets' file choices; without them the sheets choose no file.
  explicit CloudSetupView(CloudBinding binding, std::shared_ptr<FilePanels> panels = nullptr,
                          QWidget* parent = nullptr);

  const CloudSetupContent& content() const { return content_; }
  // Reads the snapshot again and shows it.
  void refresh();
  // Looks for an offer now, unless the library is linked (what showing the section does).
  void discoverIfUnlinked();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void press(const CloudSetupContent::Button& button);

  void showLibraryKey();
  void enterLibraryKey();

  CloudBinding binding_;
  std::shared_ptr<FilePanels> panels_;
  CloudSetupContent content_;
  bool built_ = false;
  QVBoxLayout* column_;
  QWidget* body_ = nullptr;
  ScopedConnection watch_;
};

class CloudServerFormView : public QWidget {
 public:
  // `saved` runs after each successful save (the section then looks for an offer again).
  CloudServerFormView(std::shared_ptr<CloudServerSettings> settings, std::function<void()> saved,
                      QWidget* parent = nullptr);

  CloudServerForm& form() { return form_; }
  QLineEdit* addressField() const { return address_; }
  QLineEdit* userField() const { return user_; }
  QLineEdit* passwordField() const { return password_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* forgetButton() const { return forget_; }
  QLabel* messageLine() const { return message_; }
  void save();

 private:
  void refresh();

  CloudServerForm form_;
  std::function<void()> saved_;
  QLineEdit* address_;
  QLineEdit* user_;
  QLineEdit* password_;
  QPushButton* save_;
  QPushButton* forget_;
  QLabel* message_;
};

// Fills the "iCloud" section: the server's fields when `server` is given, then the status part.
// Returns the status part.
CloudSetupView* fillCloudSection(SettingsSection& section, CloudBinding binding,
                                 std::shared_ptr<CloudServerSettings> server,
                                 std::shared_ptr<FilePanels> panels = nullptr);

} // namespace quorl
