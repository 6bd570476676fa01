#pragma once

// The row where the OpenRouter key is entered: a heading, the masked field with its status mark,
// and the status line with "Retry" after a failure. It shows and edits the client's key state and
// keeps none of its own.

#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorl {

class OpenRouter;
class SettingsSpinnerView;
class SettingsSymbolView;

class APIKeyFieldView : public QWidget {
 public:
  explicit APIKeyFieldView(OpenRouter& router, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  SettingsSymbolView* mark() const { return mark_; }
  SettingsSpinnerView* spinner() const { return spinner_; }
  QLabel* status() const { return status_; }
  QPushButton* retry() const { return retry_; }

 private:
  void refresh();

  OpenRouter& router_;
  QLineEdit* field_ = nullptr;
  SettingsSymbolView* mark_ = nullptr;
  SettingsSpinnerView* spinner_ = nullptr;
  QWidget* statusLine_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* retry_ = nullptr;
  ScopedConnection watch_;
};

} // namespace quorl
