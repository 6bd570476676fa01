#pragma once

// The first-link choice shown before a library is linked: create the library's zone, restore the
// zone into an empty library, or merge it with the work this library holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct CloudLibraryOffer {
  enum class Action { create, restore, merge };
  Action action = Action::create;
  std::int64_t attachmentBytes = 0;
  bool hasWork = false;
  std::string account;

  bool worthPrompting() const { return action != Action::create || hasWork; }
  // `hasWork` takes no part.
  friend bool operator==(const CloudLibraryOffer& a, const CloudLibraryOffer& b) {
    return a.action == b.action && a.attachmentBytes == b.attachmentBytes && a.account == b.account;
  }
};
// "create", "restore", "merge"; any other text is no action.
std::string_view actionText(CloudLibraryOffer::Action action);
std::optional<CloudLibraryOffer::Action> offerAction(std::string_view text);

} // namespace quorl
