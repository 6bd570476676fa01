#pragma once

// When the user last touched keyboard, mouse or tablet anywhere in the application: the quiet the
// library's compaction waits for.

#include "QuorlCore/Platform/Clock.hpp"

#include <QObject>

#include <optional>

namespace quorl {

class InputIdleness final : public QObject {
 public:
  // Watches every event the application takes from its queue.
  explicit InputIdleness(QObject* parent = nullptr);

  // How long ago the last input event came; none before the first.
  std::optional<Instant> sinceInput() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  BootClock clock_;
  std::optional<Instant> last_;
};

} // namespace quorl
