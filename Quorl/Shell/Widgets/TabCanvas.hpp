#pragma once

// A tab's chat pane. The transcript and the composer plug in here; until they exist it shows the
// open chat's title and a plain line saying where its transcript goes.

#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

class QLabel;

namespace quorl {

class Workspace;

class TabCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit TabCanvas(Workspace& workspace, QWidget* parent = nullptr);

 private:
  void showChat();

  Workspace& workspace_;
  QLabel* title_ = nullptr;
  ScopedConnection editorWatch_;
};

} // namespace quorl
