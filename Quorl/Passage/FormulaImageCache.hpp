#pragma once

// The application's formula images: one cache of typeset formulas, keyed by everything that
// affects their pixels, in front of the typesetter.
//
// Invariants kept here (FormulaImageCache::image, FormulaImageCache::answered):
// - A key is typeset at most once while its answer is cached or owed: a formula asked for again
//   while it is being typeset answers pending without a second request.
// - A ready key answers the same image object every time; a rejected key answers failed, and both
//   stay until the cache evicts them (beyond `countLimit` entries, least recently used first).
// - `typeset` fires 16 ms after the first answer not yet announced, so a burst of answers lays
//   the passages out once; never inside `image`.
// - The main queue only looks keys up and stores answers: translating the LaTeX, reading the
//   worker's answers and reading their SVG run elsewhere.
// - While the typesetter has stopped, nothing new is cached: formulas answer failed and stay as
//   their source.

#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/FormulaTypesetter.hpp"
#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace quorl {

// Where a typeset formula sits in the text, in points.
struct FormulaLayout {
  // The size it is typeset at: the text's size × 1.15, rounded half away from zero.
  double fontSize = 0;
  bool boxed = false;
  // The frame around a boxed formula; zero otherwise.
  double insetTop = 0;
  double insetLeft = 0;
  double insetBottom = 0;
  double insetRight = 0;
  // The image, insets included.
  double width = 0;
  double height = 0;
  // How far the image reaches below the text's baseline: the formula's depth plus, when boxed, its
  // bottom inset.
  double descent = 0;

  friend bool operator==(const FormulaLayout&, const FormulaLayout&) = default;
};

// The font size a formula is typeset at beside text of `size` points.
double formulaFontSize(double size);
FormulaLayout layOutFormula(const TypesetFormula& formula, double size, bool boxed);

// The cache key: size (always with a fractional part: "14.0"), "|", the colour as "#rrggbb" in
// lower case, "|", "true" or "false" for display, "|", the LaTeX, "|", the source.
std::string formulaCacheKey(const Formula& formula, const RGB& color, double size);

class FormulaImageCache final : public FormulaImages {
 public:
  static constexpr std::size_t countLimit = 600;

  // Makes the drawable picture of a typeset formula in one colour; none when its SVG cannot be
  // read, which counts as a failure to typeset. Called off the main queue (the scheduler's
  // background work), so that reading the SVG never holds up the main thread.
  using ArtMaker = std::function<std::shared_ptr<const FormulaArt>(
      const TypesetFormula&, const FormulaLayout&, const RGB&)>;

  FormulaImageCache(Scheduler& main, std::shared_ptr<FormulaTypesetting> typesetter,
                    ArtMaker makeArt);
  ~FormulaImageCache() override;
  FormulaImageCache(const FormulaImageCache&) = delete;
  FormulaImageCache& operator=(const FormulaImageCache&) = delete;

  FormulaLookup image(const Formula& formula, const RGB& color, double size) override;
  std::shared_ptr<FormulaTypesetting> typesetter() const override { return typesetter_; }

  // Cached entries, failures included.
  std::size_t count() const { return cache_.count(); }
  // Keys being typeset.
  std::size_t pending() const override { return pending_.size(); }

 private:
  struct Asked {
    std::string source;
    RGB color;
    double size = 0;
    bool boxed = false;
  };

  void ask(const std::string& key, bool display, Math::Translated translated);
  void answered(const std::string& key, const Asked& asked, TypesetAnswer answer);
  void store(const std::string& key, const Asked& asked, const FormulaLayout& layout,
             std::shared_ptr<const FormulaArt> art);
  void announce();

  Scheduler& main_;
  std::shared_ptr<FormulaTypesetting> typesetter_;
  ArtMaker makeArt_;
  // A null image is a cached failure.
  Cache<std::string, std::shared_ptr<const FormulaImage>> cache_{0, countLimit};
  std::unordered_map<std::string, Asked> pending_;
  ScopedCancellable announcement_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorl
