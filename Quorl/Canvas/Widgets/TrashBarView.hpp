#pragma once

// The bottom bar of a chat in the Trash: the unsent draft in a collapsed disclosure above the
// banner ("In Trash", when it goes for good, Restore). It follows the window's workspace and
// hides itself whenever the bar has no place (`TrashBar::shows`). Its contents stand in the
// reading column, which the pane that holds it sets (`setReadingColumn`); until then it is the
// preferences' reading width, centred.

#include "Quorl/Canvas/TrashBar.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class Workspace;
class HoverButton;

class TrashBarView : public QWidget {
  Q_OBJECT

 public:
  explicit TrashBarView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~TrashBarView() override;

  // What shows the draft's pictures and files (the application installs the message rows'
  // strip); without one, their names in a line of text.
  using AssetStripFactory = std::function<QWidget*(const std::vector<std::string>& pictures,
                                                   const std::vector<Attachment>& files, QWidget*)>;
  static void setAssetStripFactory(AssetStripFactory factory);

  // The reading column's left edge and width in this view's coordinates.
  void setReadingColumn(int x, int width);
  const TrashBar& bar() const { return bar_; }

  // Children tests and the gallery reach.
  QToolButton* disclosure() const { return disclosure_; }
  QPlainTextEdit* draftText() const { return draftText_; }
  QWidget* assetStrip() const { return strip_; }
  QLabel* expiryLabel() const { return expiry_; }
  HoverButton* restoreButton() const { return restore_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void restyle();
  void placeColumn();

  std::shared_ptr<Workspace> workspace_;
  TrashBar bar_;
  std::optional<std::pair<int, int>> column_;
  bool built_ = false;

  QVBoxLayout* layout_ = nullptr;
  QWidget* draftBox_ = nullptr;
  QToolButton* disclosure_ = nullptr;
  QWidget* draftContent_ = nullptr;
  QVBoxLayout* draftLayout_ = nullptr;
  QPlainTextEdit* draftText_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* banner_ = nullptr;
  QWidget* icon_ = nullptr;
  QLabel* inTrash_ = nullptr;
  QLabel* expiry_ = nullptr;
  HoverButton* restore_ = nullptr;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
