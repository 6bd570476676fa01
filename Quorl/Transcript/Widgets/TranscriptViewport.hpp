#pragma once

// One transcript's registry of marker views, and the reading of character positions out of its
// passage text views. The markers are held weakly: a row torn down by the virtualizing stack
// drops out by itself. The scroll area's viewport widget plays the clip view; its coordinates
// are viewport coordinates (y = 0 at the top of the visible part).

#include "Quorl/Transcript/ReadingProbe.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

class QAbstractScrollArea;

namespace quorl {

class PassageTextView;

class TranscriptViewport final : public QObject, public ReadingProbe {
 public:
  // A y in the viewport of the scroll area that holds the view it was read from.
  struct Found {
    QAbstractScrollArea* scrollView = nullptr;
    double y = 0;
  };
  // The reading line lies this far below the viewport's top.
  static constexpr double readingLine = 8;

  explicit TranscriptViewport(QObject* parent = nullptr) : QObject(parent) {}

  // A marker was created or updated: with an id it stands for that message's branch strip,
  // without one it marks the transcript's page.
  void registerView(QWidget* view, const std::optional<std::string>& id);
  QWidget* page() const { return page_; }
  QWidget* view(const std::string& id) const;

  // The registered view's top, in its scroll area's viewport.
  std::optional<Found> offset(const std::string& message) const;
  std::optional<TranscriptBookmark::Glyph> readingGlyph() const override;
  // Where the glyph's line lies now.
  std::optional<Found> locateGlyph(const TranscriptBookmark::Glyph& glyph) const;

  std::optional<double> offsetOf(const std::string& message) const override;
  std::optional<double> locate(const TranscriptBookmark::Glyph& glyph) const override;

  // The scroll area whose viewport holds `view`, and that viewport.
  static QAbstractScrollArea* enclosingScrollArea(const QWidget* view);
  // The top of the line of character `index`, in the clip's coordinates.
  static std::optional<double> characterY(const PassageTextView& text, std::size_t index,
                                          const QWidget& clip);

 private:
  std::unordered_map<std::string, QPointer<QWidget>> views_;
  QPointer<QWidget> page_;
};

} // namespace quorl
