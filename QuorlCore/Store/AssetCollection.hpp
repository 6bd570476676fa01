#pragma once

// Deleting attachments that nothing refers to or holds any more.

#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class AssetCollection {
 public:
  explicit AssetCollection(Library& library) : library_(library) {}

  // What a collection did: how many attachments it deleted, or why it left every one in place.
  struct CollectedAssets {
    std::int64_t deleted = 0;
    // A finished sentence when a row that may refer to attachments can't be read: nothing was
    // deleted, since nothing shows which attachments that row still needs.
    std::optional<std::string> skipped;
    friend bool operator==(const CollectedAssets&, const CollectedAssets&) = default;
  };
  // Deletes the attachments nothing refers to or holds any more; joins the open transaction.
  // An attachment stored through this library stays until something has referred to it (the
  // draft that names it is saved a moment after the bytes), or until the library closes.
  CollectedAssets collectAssets();
  // The condition, on a `message_info` row's `value`, of details whose references can't be read:
  // not JSON, not an object, or an images, files or tool-rounds entry that is not a list.
  [[nodiscard]] static const std::string& unreadableDetailsCondition();

 private:
  Library& library_;
};

} // namespace quorl
