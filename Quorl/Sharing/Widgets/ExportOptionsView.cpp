/*
 * Keeps a scope picker, a list of reply checkboxes and a summary line in step with a shared
 * export. A user's change goes only to the export; its change signals then call `refresh`, which
 * sets all the widgets from the export's state. Signals are blocked while `refresh` does so, which
 * keeps the update from being written back as a new edit.
 */
#include "Quorl/Sharing/Widgets/ExportOptionsView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/ChatExport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

ExportOptionsView::ExportOptionsView(std::shared_ptr<ChatExport> chatExport, bool markdown,
                                     QWidget* parent)
    : QWidget(parent), export_(std::move(chatExport)), offered_(ExportScopes::offered(markdown)) {
  setObjectName("exportOptions");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Include"), this);
  title->setTextFormat(Qt::PlainText);
  row->addWidget(title);
  picker_ = new QComboBox(this);
  picker_->setObjectName("exportScope");
  // Items are added in the order of `offered_`, so a picker index is also an index into that
  // vector.
  for (const ExportScope scope : offered_) {
    const std::string_view text = ExportScopes::title(scope);
    picker_->addItem(QString::fromUtf8(text.data(), qsizetype(text.size())));
  }
  row->addWidget(picker_, 1);
  column->addLayout(row);

  checklist_ = new QScrollArea(this);
  checklist_->setObjectName("exportReplies");
  checklist_->setFrameShape(QFrame::NoFrame);
  checklist_->setWidgetResizable(true);
  checklist_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  checklist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  checklist_->setMaximumHeight(160);
  auto* boxes = new QWidget(checklist_);
  auto* boxColumn = new QVBoxLayout(boxes);
  boxColumn->setContentsMargins(0, 0, 0, 0);
  boxColumn->setSpacing(4);
  // `boxes_` runs parallel to `replies()`, and `refresh` pairs them by index, so the replies must
  // keep their order and number while this view lives.
  for (const Message& reply : export_->replies()) {
    // An "&" in a reply's words is text, not a mnemonic.
    QString line = QString::fromStdString(ChatExport::replyLine(reply));
    line.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* box = new QCheckBox(line, boxes);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The identifier is copied into the handler, which therefore doesn't depend on the loop's
    // reference.
    connect(box, &QCheckBox::toggled, this,
            [this, id = reply.id](bool on) { export_->choose(id, on); });
    boxColumn->addWidget(box);
    boxes_.push_back(box);
  }
  boxColumn->addStretch(1);
  checklist_->setWidget(boxes);
  column->addWidget(checklist_);

  summary_ = new QLabel(this);
  summary_->setObjectName("exportSummary");
  summary_->setTextFormat(Qt::PlainText);
  column->addWidget(summary_);

  // Connected only after the items are in: adding the first one moves the index from -1 to 0,
  // which would otherwise overwrite the export's scope.
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && std::size_t(index) < offered_.size()) export_->setScope(offered_[index]);
  });
  scopeWatch_ = export_->scope().changed.connect([this](const ExportScope&) { refresh(); });
  chosenWatch_ =
      export_->chosen().changed.connect([this](const std::set<std::string>&) { refresh(); });
  refresh();
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { restyle(); });
}

void ExportOptionsView::refresh() {
  // A scope that isn't among those offered leaves the picker where it was.
  const auto at = std::ranges::find(offered_, export_->scope().get());
  if (at != offered_.end()) {
    const QSignalBlocker quiet(picker_);
    picker_->setCurrentIndex(int(at - offered_.begin()));
  }
  // The list shows only for the exchange scope, and not when there are no replies to tick.
  checklist_->setVisible(export_->scope().get() == ExportScope::exchange &&
                         !export_->replies().empty());
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    // Without the blocker, `setChecked` would fire `toggled` and call `choose` on the export in
    // the middle of a refresh.
    const QSignalBlocker quiet(boxes_[i]);
    boxes_[i]->setChecked(export_->chosen().get().contains(export_->replies()[i].id));
  }
  summary_->setText(QString::fromStdString(export_->summary()));
}

// Only the text colour is replaced; the rest of the label's palette is kept.
void ExportOptionsView::restyle() {
  QPalette colors = summary_->palette();
  colors.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  summary_->setPalette(colors);
}

} // namespace quorl
