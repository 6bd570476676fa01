#pragma once

// A reply's tool calls (toolTraceCalls): one line per call that opens to its arguments and
// outcome, and, under the call the reply waits on, its arguments with "Allow once" and
// "Decline". It follows the run queue's approvals, so the buttons go as soon as the decision is
// taken.

#include "Quorl/Transcript/ToolTrace.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <set>

class QPushButton;
class QVBoxLayout;

namespace quorl {

class Workspace;

class ToolTraceView : public QWidget {
  Q_OBJECT

 public:
  // `workspace` is none for a preview, which never shows the approval's buttons.
  ToolTraceView(std::weak_ptr<Workspace> workspace, Message reply, QWidget* parent = nullptr);

  const std::vector<ToolTraceCall>& calls() const { return calls_; }
  // The approval's buttons while a call is pending.
  QPushButton* allowButton() const { return allow_; }
  QPushButton* declineButton() const { return decline_; }
  // Where the ticket of the call the reply waits on is read: the window's run queue, unless set
  // (a staged view shows a fixed one).
  void setApprovalSource(std::function<std::optional<std::string>()> source);
  // Opens or closes the line of the call at `index`.
  void setOpen(std::size_t index, bool open);

  // Told when the trace's height may have changed.
  std::function<void()> heightChanged;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 private:
  void rebuild();
  std::optional<std::string> approval() const;

  std::weak_ptr<Workspace> workspace_;
  Message reply_;
  std::function<std::optional<std::string>()> approvalSource_;
  std::vector<ToolTraceCall> calls_;
  std::set<std::size_t> open_;
  QVBoxLayout* column_;
  QPushButton* allow_ = nullptr;
  QPushButton* decline_ = nullptr;
  ScopedConnection watch_;
};

} // namespace quorl
