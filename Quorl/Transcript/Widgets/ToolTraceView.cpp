/*
 * Turns one reply's tool rounds into a column of disclosure lines, with a decision row under a
 * pending call. The reply is fixed at construction; what varies is the approval ticket and the set
 * of open indices, and a change to either rebuilds the whole column from scratch. A click on a
 * line only records its new state, so that the next rebuild can restore it. Decisions go out to
 * the run queue and come back as its change signal, which is what removes the buttons.
 */
#include "Quorl/Transcript/Widgets/ToolTraceView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/AssetStripView.hpp"
#include "Quorl/Transcript/Widgets/MessageDisclosureView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

QString text(const std::string& value) {
  return QString::fromStdString(value);
}

QLabel* caption(const std::string& value, QWidget* parent, bool code = false) {
  auto* label = new QLabel(text(value), parent);
  // Tool arguments and results are arbitrary text; as plain text, any markup in them is shown
  // literally instead of being rendered.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(code ? Appearance::codeFont(Appearance::readingFont(11))
                      : Appearance::interfaceFont(11));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  label->setPalette(palette);
  return label;
}

} // namespace

ToolTraceView::ToolTraceView(std::weak_ptr<Workspace> workspace, Message reply, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), reply_(std::move(reply)) {
  setObjectName("toolTrace");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(5);
  if (const auto window = workspace_.lock()) {
    watch_ = window->store().runQueue().listsChanged.connect([this] {
      // The queue also signals for other replies. With no ticket for this reply and no buttons up
      // there is nothing to change; with buttons still up, the ticket has just gone and a rebuild
      // must remove them.
      if (approval() == std::optional<std::string>() && !allow_) return;
      rebuild();
      if (heightChanged) heightChanged();
    });
  }
  rebuild();
}

void ToolTraceView::setApprovalSource(std::function<std::optional<std::string>()> source) {
  approvalSource_ = std::move(source);
  rebuild();
  if (heightChanged) heightChanged();
}

std::optional<std::string> ToolTraceView::approval() const {
  // A set source replaces the queue entirely, even when it returns none. Otherwise a vanished
  // workspace and a reply without an entry both read as no approval.
  if (approvalSource_) return approvalSource_();
  const auto window = workspace_.lock();
  if (!window) return std::nullopt;
  const auto& approvals = window->store().runQueue().approvals();
  const auto found = approvals.find(reply_.id);
  if (found == approvals.end()) return std::nullopt;
  return found->second.ticket;
}

void ToolTraceView::setOpen(std::size_t index, bool open) {
  // Stops when nothing changes: opening an index already in the set inserts nothing, and closing
  // one that isn't there erases 0 entries.
  if (open ? !open_.insert(index).second : open_.erase(index) == 0) return;
  rebuild();
  if (heightChanged) heightChanged();
}

void ToolTraceView::rebuild() {
  calls_ = reply_.info.toolRounds
               ? toolTraceCalls(*reply_.info.toolRounds, isActive(reply_.state), approval())
               : std::vector<ToolTraceCall>{};
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the tree at once, so nothing finds a stale row; deleted once its events are done.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  // The old buttons went with their row above. Cleared here, these stay null unless a pending call
  // is met below, which the queue's handler relies on.
  allow_ = nullptr;
  decline_ = nullptr;
  QStringList names;
  for (std::size_t index = 0; index < calls_.size(); ++index) {
    const ToolTraceCall& call = calls_[index];
    const bool open = open_.contains(index);
    names << text(call.label);
    // The details are built by a callback that holds its own copy of the call, since calls_ is
    // replaced at the next rebuild.
    auto* line = new MessageDisclosureView(
        text(call.label),
        [call](QWidget* parent) -> QWidget* {
          auto* details = new QWidget(parent);
          auto* rows = new QVBoxLayout(details);
          rows->setContentsMargins(0, 0, 0, 0);
          rows->setSpacing(3);
          if (call.roundText) rows->addWidget(caption(*call.roundText, details));
          rows->addWidget(caption(call.arguments, details, true));
          if (call.outcome) rows->addWidget(caption(*call.outcome, details));
          if (!call.images.empty()) rows->addWidget(new AssetStripView(call.images, {}, details));
          return details;
        },
        this);
    line->setObjectName("call");
    if (open) line->setExpanded(true);
    // expanded() is read as the state after the click. No rebuild here: it would replace the very
    // line being clicked.
    connect(line->button(), &QAbstractButton::clicked, this, [this, index, line] {
      if (line->expanded()) {
        open_.insert(index);
      } else {
        open_.erase(index);
      }
      updateGeometry();
      if (heightChanged) heightChanged();
    });
    column_->addWidget(line);
    if (call.pending) {
      auto* arguments = caption(call.arguments, this, true);
      arguments->setObjectName("pendingArguments");
      // At most four lines show here, so with a line spacing of 14 the limit is 56; the opened
      // line holds the arguments without this limit.
      arguments->setMaximumHeight(QFontMetrics(arguments->font()).lineSpacing() * 4);
      arguments->setContentsMargins(16, 0, 0, 0);
      column_->addWidget(arguments);
      auto* buttons = new QWidget(this);
      auto* row = new QHBoxLayout(buttons);
      row->setContentsMargins(16, 0, 0, 0);
      allow_ = new QPushButton("Allow once", buttons);
      decline_ = new QPushButton("Decline", buttons);
      row->addWidget(allow_, 0, Qt::AlignVCenter);
      row->addWidget(decline_, 0, Qt::AlignVCenter);
      row->addStretch(1);
      const std::string id = reply_.id;
      auto decide = [this, id](bool allow) {
        // The workspace is held weakly and locked only for the call, so a click after it has gone
        // does nothing.
        if (const auto window = workspace_.lock()) window->store().runQueue().decide(id, allow);
      };
      connect(allow_, &QPushButton::clicked, this, [decide] { decide(true); });
      connect(decline_, &QPushButton::clicked, this, [decide] { decide(false); });
      column_->addWidget(buttons);
    }
  }
  // Room beyond what the calls need stays below them.
  column_->addStretch(1);
  setAccessibleName(names.join(", "));
  updateGeometry();
}

int ToolTraceView::heightForWidth(int width) const {
  // A layout none of whose items depends on width answers -1, and its plain size hint is used
  // instead.
  return column_->heightForWidth(width) >= 0 ? column_->heightForWidth(width)
                                             : column_->sizeHint().height();
}

QSize ToolTraceView::sizeHint() const {
  return QSize(width(), heightForWidth(width()));
}

} // namespace quorl
