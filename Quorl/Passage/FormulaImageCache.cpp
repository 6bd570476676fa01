/*
 * Serves typeset formula images from a cache and fills the gaps without blocking the caller. A
 * miss is noted as pending, translated in the background, sent to the typesetter from the main
 * queue, drawn in the background again and finally stored on the main queue. The cache and the
 * pending table are touched only in the main-queue steps, so they need no lock. Each step that
 * comes back to the object first checks a weak liveness token, and listeners hear of finished work
 * through one delayed signal.
 */
#include "Quorl/Passage/FormulaImageCache.hpp"

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quorl {

namespace {

// Answers arriving within a frame of each other lay their passages out once.
constexpr auto kAnnounceDelay = std::chrono::milliseconds(16);

// A boxed formula's frame: top, left, bottom, right.
constexpr double kBoxInsets[] = {6, 9, 6, 9};

// The shortest text that reads back as the same number, with ".0" on whole numbers.
std::string sizeText(double size) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, size).ptr;
  std::string text(buffer, end);
  // Plain digits gain a fraction, so 14 becomes "14.0". An exponent, "inf" or "nan" contains "e"
  // or "n" and is left alone.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

} // namespace

// Text at 14 points gives 16.1, so 16; at 13 it gives 14.95, so 15.
double formulaFontSize(double size) {
  return std::round(size * 1.15);
}

FormulaLayout layOutFormula(const TypesetFormula& formula, double size, bool boxed) {
  FormulaLayout layout{.fontSize = formulaFontSize(size), .boxed = boxed};
  if (boxed) {
    layout.insetTop = kBoxInsets[0];
    layout.insetLeft = kBoxInsets[1];
    layout.insetBottom = kBoxInsets[2];
    layout.insetRight = kBoxInsets[3];
  }
  // The formula's measures are multiples of the font size. At size 14 the font is 16, so a boxed
  // formula 2 wide, 1.5 high and 0.5 deep becomes 50 by 36 points with a descent of 14.
  layout.width = formula.width * layout.fontSize + layout.insetLeft + layout.insetRight;
  layout.height = formula.height * layout.fontSize + layout.insetTop + layout.insetBottom;
  layout.descent = formula.depth * layout.fontSize + layout.insetBottom;
  return layout;
}

std::string formulaCacheKey(const Formula& formula, const RGB& color, double size) {
  std::string key = sizeText(size);
  // The colour as JSON writes it.
  static constexpr char digits[] = "0123456789abcdef";
  const std::uint32_t hex = color.hex();
  key += "|#";
  // Six hex digits from the highest down, leading zeros kept: 0x0a0b0c is written "0a0b0c".
  for (int shift = 20; shift >= 0; shift -= 4) key += digits[(hex >> shift) & 0xf];
  key += '|';
  key += formula.display ? "true" : "false";
  key += '|';
  key += formula.latex;
  key += '|';
  // The source belongs in the key because the image carries it for copying: equal LaTeX written
  // with different delimiters must not share an image.
  key += formula.source;
  return key;
}

FormulaImageCache::FormulaImageCache(Scheduler& main,
                                     std::shared_ptr<FormulaTypesetting> typesetter,
                                     ArtMaker makeArt)
    : main_(main), typesetter_(std::move(typesetter)), makeArt_(std::move(makeArt)) {}

FormulaImageCache::~FormulaImageCache() = default;

FormulaLookup FormulaImageCache::image(const Formula& formula, const RGB& color, double size) {
  std::string key = formulaCacheKey(formula, color, size);
  if (const auto cached = cache_.find(key)) {
    // A found entry holding null is a remembered failure, unlike a key that was not found.
    if (!*cached) return {.state = FormulaState::failed};
    return {.state = FormulaState::ready, .image = *cached};
  }
  if (pending_.contains(key)) return {.state = FormulaState::pending};
  // Checked after the cache, so images already made are still served once the typesetter has
  // stopped. This failure is not stored.
  if (typesetter_->stopped()) return {.state = FormulaState::failed};

  // Entered before the work starts, so a second lookup finds the key pending and does not start it
  // again.
  pending_.emplace(key, Asked{formula.source, color, size});
  // Translating the LaTeX costs tens of microseconds a formula: off the main queue too.
  std::weak_ptr<bool> alive = alive_;
  Scheduler& main = main_;
  // The background part uses only its captures and passes `this` along untouched; the object may
  // be gone by then, which the posted step finds out from `alive`.
  main_.background(
      [this, &main, alive, key = std::move(key), latex = formula.latex, display = formula.display] {
        auto translated = Math::translate(latex, display);
        main.post([this, alive, key, display, translated = std::move(translated)]() mutable {
          if (alive.lock()) ask(key, display, std::move(translated));
        });
      });
  return {.state = FormulaState::pending};
}

void FormulaImageCache::ask(const std::string& key, bool display, Math::Translated translated) {
  const auto found = pending_.find(key);
  if (found == pending_.end()) return;
  // Whether the formula is boxed is known only after translation. It must be recorded before the
  // entry is copied into the callback below, since the layout uses that copy.
  found->second.boxed = translated.boxed;
  std::weak_ptr<bool> alive = alive_;
  typesetter_->typeset(std::move(translated.latex), display,
                       [this, alive, key, asked = found->second](TypesetAnswer answer) {
                         if (alive.lock()) answered(key, asked, std::move(answer));
                       });
}

void FormulaImageCache::answered(const std::string& key, const Asked& asked, TypesetAnswer answer) {
  switch (answer.outcome) {
  case TypesetOutcome::unavailable:
    // Nothing is cached, so a later lookup may ask again; a rejection, by contrast, is kept as
    // null.
    pending_.erase(key);
    break;
  case TypesetOutcome::rejected:
    pending_.erase(key);
    cache_.insert(key, nullptr);
    break;
  case TypesetOutcome::typeset: {
    // Reading the SVG is the costly part of an answer: it runs off the main queue, and the key
    // stays pending until its image is stored.
    const FormulaLayout layout = layOutFormula(*answer.formula, asked.size, asked.boxed);
    std::weak_ptr<bool> alive = alive_;
    Scheduler& main = main_;
    main_.background([this, &main, alive, makeArt = makeArt_, key, asked, layout,
                      formula = std::move(*answer.formula)] {
      auto art = makeArt(formula, layout, asked.color);
      main.post([this, alive, key, asked, layout, art = std::move(art)]() mutable {
        if (alive.lock()) store(key, asked, layout, std::move(art));
      });
    });
    // `store` announces this answer once the picture exists, so the announcement below serves only
    // the other two outcomes.
    return;
  }
  }
  announce();
}

void FormulaImageCache::store(const std::string& key, const Asked& asked,
                              const FormulaLayout& layout, std::shared_ptr<const FormulaArt> art) {
  // The key leaves the pending table and enters the cache in one main-queue step, so no lookup
  // falls between the two and starts the work again.
  pending_.erase(key);
  std::shared_ptr<const FormulaImage> image;
  // Without art the image stays null, and the insert below records a failure.
  if (art) {
    image = std::make_shared<const FormulaImage>(FormulaImage{.source = asked.source,
                                                              .width = layout.width,
                                                              .height = layout.height,
                                                              .descent = layout.descent,
                                                              .art = std::move(art)});
  }
  cache_.insert(key, std::move(image));
  announce();
}

void FormulaImageCache::announce() {
  // The first answer sets the timer and later ones do not push it back: answers at 0, 5 and 12 ms
  // share one signal at 16 ms, and a steady stream cannot postpone it.
  if (announcement_.isPending()) return;
  announcement_ = main_.after(kAnnounceDelay, [this] { typeset.emit(); });
}

} // namespace quorl
