#pragma once

// The top of a transcript: the chat's heading (double click renames), the iCloud offer and the
// connection setup button of an empty chat, and the banner that opens the chat this one was forked
// from.

#include "Quorl/Transcript/TranscriptHeader.hpp"
#include "Quorl/Workspace/CloudSetup.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace quorl {

class CloudOfferView;
class HoverButton;
class Workspace;

class TranscriptHeaderView : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptHeaderView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  // Reads the workspace again; true when what is shown changed.
  bool refresh(bool emptyPath);
  // Makes this the header of a preview showing `chat` (none: nothing): its title, never the
  // open chat's, and nothing to rename or set up.
  void setPreviewChat(std::optional<Chat> chat);
  // The replica whose prompt an empty chat outside the Trash offers above its content.
  void setCloud(CloudBinding binding, bool reduceMotion);
  CloudOfferView* cloudOffer() const { return offer_; }
  const TranscriptHeader& header() const { return header_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void rename();
  void openSource();
  void restyle();
  // Puts the offer, when shown, centred at the top and the layout's rows under it.
  void placeOffer();

  std::shared_ptr<Workspace> workspace_;
  bool preview_ = false;
  std::optional<Chat> previewChat_;
  TranscriptHeader header_;
  bool emptyPath_ = true;
  // The fork source's title as last looked up, and in which list for which chat.
  ChatList sourceList_;
  std::string sourceID_;
  std::optional<std::string> sourceTitle_;
  QVBoxLayout* layout_;
  std::optional<CloudBinding> cloud_;
  CloudOfferView* offer_ = nullptr;
  ScopedConnection cloudWatch_;
  QLabel* heading_;
  HoverButton* setup_;
  HoverButton* banner_;
};

// A message row with the "forked here" line under it: the message this chat was forked at, while
// a message follows it on the path.
class ForkPointView : public QWidget {
  Q_OBJECT

 public:
  ForkPointView(QWidget* row, QWidget* parent = nullptr);

  QWidget* row() const { return row_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int lineHeight() const;

  QWidget* row_;
};

} // namespace quorl
