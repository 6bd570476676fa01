/*
 * Connects a text reveal to a replaceable content widget: `setText` feeds `paced_`, which calls
 * back into `show`, which forwards to the setter given with the content.
 */
#include "Quorl/Transcript/Widgets/PacedView.hpp"

#include <QVBoxLayout>

#include <utility>

namespace quorl {

PacedView::PacedView(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), paced_(scheduler, [this](std::string_view visible, bool writing) {
        show(visible, writing);
      }) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

PacedView::~PacedView() = default;

void PacedView::setContent(QWidget* content, Paced::Show show) {
  // The QPointer is null if the old content was already destroyed elsewhere, so this cannot delete
  // it twice.
  delete content_;
  content_ = content;
  show_ = std::move(show);
  if (content) layout()->addWidget(content);
  paced_.refresh();
}

void PacedView::setText(std::string text, bool writing) {
  paced_.set(std::move(text), writing);
}

void PacedView::show(std::string_view visible, bool writing) {
  if (show_) show_(visible, writing);
}

} // namespace quorl
