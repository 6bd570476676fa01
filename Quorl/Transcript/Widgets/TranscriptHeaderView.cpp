/*
 * Shows what stands above a transcript's messages and decides when it must be laid out again. A
 * refresh gathers the workspace's state into one input, lets TranscriptHeader::make choose the
 * heading, setup button and banner, and touches the widgets only if the result or the empty-path
 * flag differs from last time. The cloud offer is kept outside the layout: it is positioned by
 * hand, and the layout's top margin is set to its height to make room. The second widget wraps a
 * message row and paints a labelled rule in a strip below it.
 */
#include "Quorl/Transcript/Widgets/TranscriptHeaderView.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/CloudOfferView.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace quorl {

TranscriptHeaderView::TranscriptHeaderView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("transcriptHeader");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  heading_ = new QLabel(this);
  heading_->setObjectName("transcriptHeading");
  heading_->setTextFormat(Qt::PlainText);
  heading_->setWordWrap(true);
  heading_->setContentsMargins(14, 4, 14, 8);
  layout_->addWidget(heading_);

  setup_ = new HoverButton(QStringLiteral("Set up a connection…"), {}, this);
  setup_->setObjectName("connectionSetup");
  layout_->addWidget(setup_, 0, Qt::AlignLeft);
  connect(setup_, &QAbstractButton::clicked, this, [this] {
    // The page is set before the command runs, so that settings open on it.
    workspace_->setSettingsPage(SettingsPage::openRouter);
    Command(Command::settings).perform(*workspace_);
  });

  HoverButtonStyle bannerStyle;
  bannerStyle.horizontal = 8;
  bannerStyle.vertical = 4;
  bannerStyle.radius = 7;
  bannerStyle.dimsWhenDisabled = true;
  banner_ = new HoverButton(QString(), bannerStyle, this);
  banner_->setObjectName("forkBanner");
  banner_->setToolTip(QStringLiteral("Open source chat at fork point"));
  layout_->addWidget(banner_, 0, Qt::AlignLeft);
  connect(banner_, &QAbstractButton::clicked, this, &TranscriptHeaderView::openSource);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          &TranscriptHeaderView::restyle);
  restyle();
  refresh(true);
}

// Only stores the chat; the header shows it at the next refresh. Once called, the header stays a
// preview, even with no chat.
void TranscriptHeaderView::setPreviewChat(std::optional<Chat> chat) {
  preview_ = true;
  previewChat_ = std::move(chat);
}

bool TranscriptHeaderView::refresh(bool emptyPath) {
  Workspace& w = *workspace_;
  WorkspaceStore& store = w.store();
  const Chat none;
  // Bound by reference, so `none` is declared first to outlive it when a preview has no chat.
  const Chat& chat = preview_ ? (previewChat_ ? *previewChat_ : none) : w.editor().get().chat;
  TranscriptHeaderInput input;
  input.preview = preview_;
  input.emptyPath = emptyPath;
  input.inTrash = !preview_ && w.isInTrash();
  if (!preview_ || previewChat_) input.title = store.transcriptTitle(chat);
  input.titlePending = store.titleTasks().running(chat.id) != nullptr;
  // One connection not marked as removed is enough; a missing flag counts as not removed.
  for (const ChatConnection& connection : store.connections().get())
    input.hasConnections = input.hasConnections || !connection.removed.value_or(false);
  input.serviceReady = store.transport().ready();
  input.offersSetup =
      !preview_ && cloud_ &&
      CloudOfferContent::shownInEmptyChat(cloud_->snapshot(), emptyPath, input.inTrash, false);
  const auto& places = store.places().get();
  if (auto place = places.find(chat.id); place != places.end() && place->second.origin) {
    const Origin& origin = *place->second.origin;
    input.forked = true;
    // The source's title is looked up again only when the chat list or the origin changed, not
    // on every update of the open chat's messages.
    const ChatList& list = store.chats().get();
    if (!(list == sourceList_) || origin.chat != sourceID_) {
      sourceList_ = list;
      sourceID_ = origin.chat;
      // Reset first, so a source missing from the list leaves no title, while a listed one with an
      // empty title becomes "New chat". The two cases stay distinguishable in the input.
      sourceTitle_.reset();
      for (const Chat& source : list)
        if (source.id == origin.chat)
          sourceTitle_ = source.title.empty() ? std::string("New chat") : source.title;
    }
    input.sourceTitle = sourceTitle_;
    input.sourceHidden = store.tagIndex().get().isHidden(origin.chat);
  }
  // Kept ahead of the early return below, because the offer must learn of a change, such as a move
  // to the Trash, even when the header itself comes out the same.
  if (offer_) offer_->setAllowed(!preview_ && emptyPath && !input.inTrash);
  TranscriptHeader next = TranscriptHeader::make(input);
  if (next == header_ && emptyPath == emptyPath_) return false;
  header_ = std::move(next);
  emptyPath_ = emptyPath;
  heading_->setVisible(header_.heading.has_value());
  if (header_.heading) {
    heading_->setText(QString::fromStdString(header_.heading->text));
    heading_->setAccessibleName(
        header_.heading->kind == TranscriptHeading::Kind::pending ? QString() : heading_->text());
  }
  setup_->setVisible(header_.setupButton);
  // Under the offer the setup button is centred with it.
  if (offer_) layout_->setAlignment(setup_, input.offersSetup ? Qt::AlignHCenter : Qt::AlignLeft);
  banner_->setVisible(header_.banner.has_value());
  if (header_.banner) {
    banner_->setText(QStringLiteral("⑂ ") + QString::fromStdString(header_.banner->text));
    banner_->setEnabled(header_.banner->enabled);
  }
  // The heading's colour depends on its kind, so a new header needs its style applied again.
  restyle();
  updateGeometry();
  return true;
}

void TranscriptHeaderView::setCloud(CloudBinding binding, bool reduceMotion) {
  // The old offer remains a child until its deferred deletion runs, so it is hidden at once to
  // keep it from showing beside the new one.
  if (offer_) {
    offer_->hide();
    offer_->deleteLater();
  }
  // Copied here before the binding is moved into the view on the next line; the two can't be
  // swapped.
  cloud_ = binding;
  offer_ = new CloudOfferView(std::move(binding), this);
  offer_->setReduceMotion(reduceMotion);
  // Placed by hand above the layout's rows (`placeOffer`): its height follows its words, which a
  // hidden header's layout would not hear of.
  offer_->setMaximumWidth(CloudOfferContent::maximumWidth);
  offer_->shownChanged = [this] { placeOffer(); };
  // The offer's words change its height; a hidden header hears nothing of it, so its layout is
  // told here before the transcript measures it again.
  cloudWatch_ = cloud_->observe([this] {
    refresh(emptyPath_);
    placeOffer();
  });
  // A blank header makes the refresh find a difference, unless the new one is blank too, and so
  // align the setup button for the new offer.
  header_ = {};
  refresh(emptyPath_);
  // Placed after the refresh, which may have changed whether the offer is allowed to show.
  placeOffer();
}

void TranscriptHeaderView::placeOffer() {
  int top = 0;
  // isVisibleTo ignores whether the header itself is on screen, so the offer is measured and given
  // room even while the header is hidden.
  if (offer_ && offer_->isVisibleTo(this)) {
    const int w = std::min(width(), CloudOfferContent::maximumWidth);
    top = offer_->heightForWidth(w);
    // Centred when the header is wider than the offer's limit: with a limit of 400, a header of
    // 600 puts it at x = 100. A narrower header gives it the full width.
    offer_->setGeometry((width() - w) / 2, 0, w, top);
  }
  const QMargins margins = layout_->contentsMargins();
  // Only a changed height invalidates the geometry. Doing it each time would let a resize ask for
  // a new layout, which could resize the header again.
  if (margins.top() != top) {
    layout_->setContentsMargins(0, top, 0, 0);
    updateGeometry();
  }
}

void TranscriptHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can rewrap the offer's words, so both its place and the margin under it are worked
  // out again.
  placeOffer();
}

void TranscriptHeaderView::restyle() {
  const double ui = workspace_->store().prefs().get().uiSize;
  QFont title(QStringLiteral("serif"));
  title.setStyleHint(QFont::Serif);
  // Scales the heading with the interface size: 13 gives 22, and 26 gives 44.
  Appearance::setDesignSize(title, ui * 22 / 13);
  title.setWeight(QFont::DemiBold);
  title.setItalic(true);
  heading_->setFont(title);
  QPalette palette = heading_->palette();
  const bool placeholder =
      header_.heading && header_.heading->kind == TranscriptHeading::Kind::placeholder;
  palette.setColor(QPalette::WindowText,
                   Appearance::color(placeholder ? Palette::Role::tertiary : Palette::Role::ink));
  heading_->setPalette(palette);
  banner_->setLabelStyle(Appearance::interfaceFont(11), Palette::Role::secondary);
  setup_->setLabelStyle(Appearance::interfaceFont(13), Palette::Role::accent);
}

int TranscriptHeaderView::heightForWidth(int width) const {
  // With the offer the header holds only it and the setup button; the offer's own measure is
  // current when the layout's remembered one may not be.
  if (offer_ && offer_->isVisibleTo(this)) {
    // The layout's top margin isn't added here, since it stands for the same offer height.
    // isHidden reads the button's own flag, so the sum also holds while the header is off screen.
    return offer_->heightForWidth(std::min(width, CloudOfferContent::maximumWidth)) +
           (setup_->isHidden() ? 0 : setup_->sizeHint().height());
  }
  // The total measures include the layout's margins; the size hint serves when no item's height
  // depends on the width.
  return layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                      : layout_->totalSizeHint().height();
}

void TranscriptHeaderView::rename() {
  // The double click and the menu both end here, so a heading that can't be renamed is refused in
  // one place.
  if (header_.heading && header_.heading->renames) Command(Command::rename).perform(*workspace_);
}

void TranscriptHeaderView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The heading's geometry and the event's position are both in this widget's coordinates, so they
  // compare directly.
  if (heading_->isVisible() && heading_->geometry().contains(event->position().toPoint())) rename();
  QWidget::mouseDoubleClickEvent(event);
}

void TranscriptHeaderView::contextMenuEvent(QContextMenuEvent* event) {
  // The banner is tested first: over an enabled one the menu offers its source chat, and the
  // rename menu isn't reached.
  if (header_.banner && header_.banner->enabled && banner_->geometry().contains(event->pos())) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open in New Window"), this, [this] {
      // Looked up when the action is chosen, not when the menu opens: exec runs an event loop,
      // during which the open chat or its origin may change. Without an origin or a window hook
      // nothing happens.
      const auto& places = workspace_->store().places().get();
      auto place = places.find(workspace_->editor().get().chat.id);
      if (place == places.end() || !place->second.origin) return;
      if (const auto& show = workspace_->hooks().showWindow)
        show(place->second.origin->chat, place->second.origin->message, {});
    });
    menu.exec(event->globalPos());
    return;
  }
  // An empty chat gets no rename menu, even if its heading allows renaming.
  if (!header_.heading || !header_.heading->renames || emptyPath_) return;
  QMenu menu(this);
  menu.addAction(QString::fromStdString(Command(Command::rename).menuTitle()) + "…", this,
                 &TranscriptHeaderView::rename);
  menu.exec(event->globalPos());
}

void TranscriptHeaderView::openSource() {
  const auto& places = workspace_->store().places().get();
  auto place = places.find(workspace_->editor().get().chat.id);
  if (place == places.end() || !place->second.origin) return;
  ChatLink link;
  link.chat = place->second.origin->chat;
  link.message = place->second.origin->message;
  // Exceptions must not leave a Qt slot, so a failure to open the source is shown as a notice
  // instead.
  try {
    workspace_->opening().openCitation(link);
  } catch (const std::exception& e) {
    workspace_->showNotice(e.what());
  }
}

ForkPointView::ForkPointView(QWidget* row, QWidget* parent) : QWidget(parent), row_(row) {
  // Reparenting hands the row's ownership to this widget, which deletes it along with itself.
  row_->setParent(this);
  setAccessibleName(QStringLiteral("forked here"));
}

int ForkPointView::lineHeight() const {
  // The text's height and 6 points above and below.
  return QFontMetrics(Appearance::interfaceFont(11)).height() + 12;
}

int ForkPointView::heightForWidth(int width) const {
  // The row must be able to answer for a width. A plain widget without a layout answers -1, which
  // would spoil both this sum and the row's geometry below.
  return row_->heightForWidth(width) + lineHeight();
}

void ForkPointView::resizeEvent(QResizeEvent*) {
  // The row takes the top at its own height, and the rest is left for the painted line, which
  // finds its place from the row's height.
  row_->setGeometry(0, 0, width(), row_->heightForWidth(width()));
}

void ForkPointView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = Appearance::interfaceFont(11);
  const QString text = QStringLiteral("forked here");
  const QFontMetrics metrics(font);
  // This 6 is the upper half of the 12 that lineHeight adds, so the two must change together.
  const int top = row_->height() + 6;
  const int middle = top + metrics.height() / 2;
  const int textWidth = metrics.horizontalAdvance(text);
  const int left = 14;
  const int right = width() - 14;
  // With a width of 400 and a text of 60, the text starts at 170. The left rule runs from 14 for
  // 170 - 10 - 14 = 146, and the right one from 240 for 386 - 170 - 60 - 10 = 146. In a narrow
  // widget either length is held at 0 instead of going negative.
  const int textLeft = (width() - textWidth) / 2;
  painter.fillRect(QRect(left, middle, std::max(0, textLeft - 10 - left), 1),
                   Appearance::color(Palette::Role::rule));
  painter.fillRect(
      QRect(textLeft + textWidth + 10, middle, std::max(0, right - textLeft - textWidth - 10), 1),
      Appearance::color(Palette::Role::rule));
  painter.setFont(font);
  painter.setPen(Appearance::color(Palette::Role::tertiary));
  painter.drawText(QRect(textLeft, top, textWidth, metrics.height()), Qt::AlignCenter, text);
}

} // namespace quorl
