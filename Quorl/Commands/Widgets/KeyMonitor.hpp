#pragma once

// The application-wide key filter: installed on the QApplication, it turns each key press into a
// toolkit-free `KeyPress` and hands it to the router, and swallows the presses the router takes.

#include "Quorl/Commands/KeyRouting.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace quorl {

class KeyMonitor : public QObject {
  Q_OBJECT

 public:
  // Answers whether the press was taken; `receiver` is the widget the key is aimed at.
  using Handler = std::function<bool(const KeyPress& press, QObject* receiver)>;

  // Answers whether the press is held back for later (a drawer's field not yet focused); a held
  // press is swallowed before the handler sees it.
  using Holder = std::function<bool(const QKeyEvent& event, QObject* receiver)>;

  explicit KeyMonitor(Handler handler, QObject* parent = nullptr);

  void setHolder(Holder holder) { holder_ = std::move(holder); }

  static KeyPress keyPress(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler handler_;
  Holder holder_;
  // The press being delivered and its first receiver: Qt shows an unhandled press to the filter
  // once more for every ancestor it propagates to.
  const QEvent* delivering_ = nullptr;
  QPointer<QWidget> receiver_;
};

} // namespace quorl
