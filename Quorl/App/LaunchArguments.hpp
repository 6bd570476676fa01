#pragma once

// What the program is started with: `quorl [--library PATH] [LINK...]`, or `--live-check`, which
// runs the live check alone whatever else is given. A link is any argument that is not an option;
// the desktop passes chat links this way (`Exec=quorl %U`), and a second launch hands the same
// list to the running one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct LaunchArguments {
  // Another library file in place of the user's.
  std::optional<std::filesystem::path> library;
  // Run the end-to-end live check and exit; nothing else starts.
  bool liveCheck = false;
  // Links to open, in the order given.
  std::vector<std::string> links;
  // The replica may move a library it verified by hand out of the older container.
  bool migrateVerifiedLocalLibrary = false;

  // The arguments after the program's name; an option it does not know, or `--library` without a
  // path, throws an AppError sentence.
  static LaunchArguments parse(const std::vector<std::string>& arguments);

  friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

} // namespace quorl
