#pragma once

// A chat window: one tab's workspace shown in a top-level window. The areas that fill it (the
// transcript, the composer, the drawers) plug into its content; until they exist it shows the open
// chat's title and a plain placeholder.

#include "Quorl/Shell/TabModel.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <memory>

class QLabel;

namespace quorl {

class ChatWindow : public QWidget {
  Q_OBJECT

 public:
  // The smallest size a chat window takes.
  static constexpr int minimumWidth = 650;
  static constexpr int minimumHeight = 470;

  explicit ChatWindow(std::unique_ptr<TabModel> tab, QWidget* parent = nullptr);
  ~ChatWindow() override;

  TabModel& tab() const { return *tab_; }

 private:
  void showChat();

  std::unique_ptr<TabModel> tab_;
  QLabel* title_ = nullptr;
  ScopedConnection editorWatch_;
};

} // namespace quorl
