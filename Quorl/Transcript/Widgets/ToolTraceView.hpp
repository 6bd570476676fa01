#pragma once

// A reply's tool calls, one compact line each: the tool's name and what became of the call.

#include "Quorl/Transcript/ToolTrace.hpp"

#include <QWidget>

namespace quorl {

class ToolTraceView : public QWidget {
 public:
  explicit ToolTraceView(std::vector<ToolTraceLine> lines, QWidget* parent = nullptr);
  const std::vector<ToolTraceLine>& lines() const { return lines_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lineHeight() const;
  std::vector<ToolTraceLine> lines_;
};

} // namespace quorl
