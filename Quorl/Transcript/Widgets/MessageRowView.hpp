#pragma once

// One message of the transcript: a prompt's time line, the card (header block, then the body:
// tool calls, the text, attachments, sources and the error line) and a reply's footer strip, the
// room its action bar stands in. The transcript takes a reply's action bar into its footer overlay
// (`footerControls`), which places it on the strip or pins it while the row runs past the bottom
// edge; a row outside a transcript places the bar on the strip itself. The row measures itself for
// a width without being shown (`heightForWidth`), so the transcript can size rows off screen;
// menus, popovers, the reasoning passage and the sources list are built only when opened, and the
// action bar when the row first shows.
//
// Invariants kept here:
// - The body's text reaches its passage view only through the reveal feed (`Context::reveal`),
//   so a pacer decides what is shown; a message update whose header, footer and extras are
//   unchanged only feeds the new text.
// - Height is computed by the same routine that places the children (`arrange`).

#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class AssetStripView;
class FormulaImages;
class MarkdownTextView;
class MessageDisclosureView;
class MessageHeaderView;
class MessageLineText;
struct PromptExcerpt;
class Scheduler;
class ToolTraceView;
class Workspace;

class MessageRowView : public QWidget {
 public:
  using Feed = ReasoningSectionView::Feed;
  using Show = ReasoningSectionView::Show;
  using RevealFactory = ReasoningSectionView::RevealFactory;
  // A folded long prompt: the excerpt, the content width, the message id, and the action that
  // opens it.
  using FoldFactory = std::function<QWidget*(const PromptExcerpt& excerpt, double width,
                                             const std::string& messageID,
                                             std::function<void()> expand, QWidget* parent)>;
  // The button under an opened long prompt, given the action that folds it again.
  using FoldButtonFactory =
      std::function<QWidget*(std::function<void()> collapse, QWidget* parent)>;
  // A view built for this row by another part of the transcript.
  using RowViewFactory = std::function<QWidget*(const MessageRowInput& row, QWidget* parent)>;

  struct Context {
    // None for a preview row's actions; passages of a preview get no workspace either.
    std::weak_ptr<Workspace> workspace;
    // Runs the passages' background parses; must outlive the row.
    Scheduler* scheduler = nullptr;
    FormulaImages* formulas = nullptr;
    // Seams, each optional: the paced reveal of the reply body and of the reasoning text, the
    // folded prompt and its fold button, the branch tabs, the compare control and the run
    // indicator.
    RevealFactory reveal;
    FoldFactory foldedPrompt;
    FoldButtonFactory foldButton;
    RowViewFactory branchTabs;
    RowViewFactory compareControl;
    RowViewFactory runIndicator;
    // Told just before a long prompt opens or folds, so the transcript can hold it in place.
    std::function<void(const std::string& messageID, MessageRow::FoldEdge edge)> alignPromptFold;
    // Now, for the time line; the system clock when empty.
    std::function<Date()> now;
    // Told when a reply's footer changed: its controls were built anew or its showing changed.
    std::function<void()> footerChanged;
  };

  // The views of a message's attachments where the application knows them (the composer's
  // thumbnails and strip): a reply's made pictures, a short prompt's one picture beside it, or the
  // strip. None, or a factory that builds none, leaves the row's own plain tiles.
  using AttachmentFactory =
      std::function<QWidget*(const std::shared_ptr<Workspace>& workspace,
                             MessageRow::Attachments kind, const std::vector<std::string>& pictures,
                             const std::vector<Attachment>& files, QWidget* parent)>;
  static void setAttachmentFactory(AttachmentFactory factory);

  MessageRowView(MessageRowInput input, Context context, QWidget* parent = nullptr);
  ~MessageRowView() override;

  const MessageRowInput& input() const { return input_; }
  const MessageRowWindow& facts() const { return facts_; }
  // Everything new; cheap when only the message's text grew.
  void setInput(MessageRowInput input);
  // The same message, changed (its text grows while it streams).
  void setMessage(const Message& node);
  void setSelected(bool selected);
  // Re-reads the window (Trash, run queue, expanded prompts, information popover).
  void refreshWindow();

  // Pointer over the row, as the transcript's hover tracking says; also set by enter and leave.
  void setOver(bool over);
  bool showsActions() const;

  // Parts, for the transcript and for tests.
  MessageHeaderView* header() const { return header_; }
  MarkdownTextView* body() const { return body_; }
  QWidget* foldedPrompt() const { return folded_; }
  QWidget* foldButton() const { return foldButton_; }
  MessageDisclosureView* sources() const { return sources_; }
  QWidget* errorLine() const { return error_; }
  MessageLineText* timeText() const { return timeText_; }
  MessageActionsView* actionsBar() const { return actions_; }
  QWidget* assets() const { return assets_; }
  QWidget* besidePicture() const { return picture_; }
  ToolTraceView* toolTrace() const { return tools_; }
  // The card's rectangle, and its body's (reported for the last reply as its reading bounds).
  QRect cardRect() const { return card_; }
  QRect bodyRect() const { return bodyRect_; }
  // A reply's footer strip, where its action bar stands.
  QRect footerRect() const { return footer_; }
  // A reply's footer: its action bar (none for a prompt or before the bar is built), its width,
  // and whether it shows without the pointer over it.
  MessageActionsView* footerControls() const;
  double footerWidth() const;
  bool footerVisible() const { return showsActions(); }
  // The part of the row in sight, in its own coordinates: a long reply lays out only the part of
  // its text near it. Returns how far the text at the top of `visible` moved down, or none when
  // the row's height stayed.
  std::optional<double> setExposed(const QRect& visible);
  // Builds the action bar now (the row does so when it first shows).
  MessageActionsView* ensureActions();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Extras;
  void buildAll();
  void buildExtras();
  void buildText();
  void feedText();
  void setWidth(double width);
  int arrange(int width, bool place) const;
  void updateActions();
  void watchRuns();
  void setExpanded(bool expanded, MessageRow::FoldEdge edge);
  std::function<void()> collapseAction();
  std::string bodyText() const;

  MessageRowInput input_;
  Context context_;
  MessageRowWindow facts_;
  bool over_ = false;
  bool pressed_ = false;

  MessageHeaderView* header_ = nullptr;
  QWidget* tabsAbove_ = nullptr;
  ToolTraceView* tools_ = nullptr;
  MarkdownTextView* body_ = nullptr;
  QWidget* folded_ = nullptr;
  QWidget* foldButton_ = nullptr;
  QWidget* assets_ = nullptr;
  QWidget* picture_ = nullptr;
  QWidget* runIndicator_ = nullptr;
  MessageDisclosureView* sources_ = nullptr;
  QWidget* error_ = nullptr;
  MessageLineText* timeText_ = nullptr;
  // A reply's bar may live in the transcript's footer overlay: watched, and deleted with the row.
  QPointer<MessageActionsView> actions_;
  Feed feed_;
  Show show_;
  std::string shownText_;
  bool shownLive_ = false;
  bool bodyShown_ = false;
  bool beside_ = false;
  std::unique_ptr<Extras> extras_;

  mutable QRect card_;
  mutable QRect bodyRect_;
  // Where the body's text view stands in the row.
  mutable QPoint bodyAt_;
  mutable QRect footer_;
  ScopedConnection infoWatch_;
  ScopedConnection expandedWatch_;
  // Only while the reply is active: whether this window runs it decides its notice and its stop.
  ScopedConnection runsWatch_;
};

} // namespace quorl
