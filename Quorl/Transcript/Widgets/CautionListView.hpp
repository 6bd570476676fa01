#pragma once

// The warnings before a send, each with its symbol (an octagon for one that blocks the send, a
// triangle otherwise), its text and detail, and a button per remedy, which hands the remedy to
// `apply` (the window applies it to its draft).

#include "QuorlCore/Model/Caution.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace quorl {

class HoverButton;

class CautionListView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int listWidth = 340;

  explicit CautionListView(QWidget* parent = nullptr);

  // The cautions, and the number of models in the draft's recipe, which remedy titles name.
  void setCautions(std::vector<Caution> cautions, std::int64_t modelCount);
  void setApply(std::function<void(const Caution::Remedy&)> apply) { apply_ = std::move(apply); }

  const std::vector<Caution>& cautions() const { return cautions_; }
  // The remedy buttons of each caution, in order.
  const std::vector<std::vector<HoverButton*>>& remedyButtons() const { return buttons_; }
  int hairlines() const { return hairlines_; }

 private:
  void rebuild();

  std::vector<Caution> cautions_;
  std::int64_t modelCount_ = 0;
  std::function<void(const Caution::Remedy&)> apply_;
  QVBoxLayout* list_;
  std::vector<std::vector<HoverButton*>> buttons_;
  int hairlines_ = 0;
};

} // namespace quorl
