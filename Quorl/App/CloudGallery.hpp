#pragma once

// The gallery's scenes of the cloud views, each built from a fixed snapshot of the replica: the
// iCloud section of Settings in every state, the offer over an empty chat and the storage notice
// over a chat, light and dark.

#include "Quorl/App/Gallery.hpp"

#include <vector>

namespace quorl {

std::vector<GalleryScene> cloudGalleryScenes();

} // namespace quorl
