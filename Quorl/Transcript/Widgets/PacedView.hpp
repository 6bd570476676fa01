#pragma once

// A growing text shown through its own reveal, around any view that shows text: the view is
// handed the visible text (and whether it still changes) through a setter the caller gives, and
// this view lays it out as its only child, so it measures as its content does.

#include "Quorl/Transcript/Paced.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace quorl {

class Scheduler;

class PacedView : public QWidget {
  Q_OBJECT

 public:
  // `scheduler` runs the reveal's timer and must outlive the view.
  explicit PacedView(Scheduler& scheduler, QWidget* parent = nullptr);
  ~PacedView() override;

  // The view that shows the text, taken over as this view's child, and how it is handed the
  // visible text; it is handed the current text at once.
  void setContent(QWidget* content, Paced::Show show);
  // The full text and whether the message is being written.
  void setText(std::string text, bool writing);
  void setReduceMotion(bool reduce) { paced_.setReduceMotion(reduce); }

  QWidget* content() const { return content_; }
  Paced& paced() { return paced_; }

 private:
  void show(std::string_view visible, bool writing);

  QPointer<QWidget> content_;
  Paced::Show show_;
  Paced paced_;
};

} // namespace quorl
