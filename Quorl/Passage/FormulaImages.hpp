#pragma once

// What a passage's text needs of a typeset formula, without the toolkit: its size, where its
// baseline sits and a handle to its pixels, which only the widgets draw. Typesetting runs in a
// worker process, so a formula is asked for many times before it is ready; until then the passage
// shows the formula's source, and it lays out again when `typeset` fires.

#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Theme.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace quorl {

struct Formula;
class FormulaTypesetting;

// The typeset picture of one formula in one colour and size; defined by the widgets.
class FormulaArt;

struct FormulaImage {
  // What a copy of the passage writes in the image's place: the formula as it stood in the message.
  std::string source;
  // Points.
  double width = 0;
  double height = 0;
  // How far the image reaches below the text's baseline (a boxed formula's bottom inset included):
  // the image's bounds start at y = -descent.
  double descent = 0;
  std::shared_ptr<const FormulaArt> art;

  friend bool operator==(const FormulaImage&, const FormulaImage&) = default;
};

enum class FormulaState { ready, pending, failed };

struct FormulaLookup {
  FormulaState state = FormulaState::pending;
  // Set exactly when `state` is ready; the same object for every lookup of the same key.
  std::shared_ptr<const FormulaImage> image;
};

// The application's formula images (one per application). `image` never waits.
class FormulaImages {
 public:
  virtual ~FormulaImages() = default;

  // The image of `formula` typeset at `size` points in `color`, when it is ready; a formula not
  // asked for before starts typesetting and answers pending; one the typesetter rejected answers
  // failed, without being typeset again.
  virtual FormulaLookup image(const Formula& formula, const RGB& color, double size) = 0;
  // Formulas asked for and not answered yet.
  virtual std::size_t pending() const { return 0; }
  // The typesetter behind the images, for work that needs the SVG itself (an exported page);
  // none when there is none.
  virtual std::shared_ptr<FormulaTypesetting> typesetter() const { return nullptr; }

  // Fires on the main queue when formulas asked for have become ready or failed.
  Signal<> typeset;
};

} // namespace quorl
