/*
 * Turns the argument list into a LaunchArguments in one left-to-right pass, after a search for
 * --live-check that decides the result alone. The pass throws at the first mistake, so the caller
 * gets a complete result or none.
 */
#include "Quorl/App/LaunchArguments.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"

#include <algorithm>

namespace quorl {

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
  LaunchArguments parsed;
  // The live check ignores whatever else was given, mistakes included: it opens nothing.
  if (std::find(arguments.begin(), arguments.end(), "--live-check") != arguments.end()) {
    parsed.liveCheck = true;
    return parsed;
  }
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Testing empty() first keeps argument[0] in range, and an empty argument counts as a link.
    // After "--" even "-x" is a link.
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      parsed.links.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--library") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        throw AppError("--library needs the path of a library file.");
      }
      // The increment skips the path, so it isn't read again as a link; when --library is repeated
      // the last path wins.
      parsed.library = std::filesystem::path(arguments[++i]);
    } else if (argument == CloudReplica::migrateVerifiedLocalLibrary) {
      parsed.migrateVerifiedLocalLibrary = true;
    } else {
      throw AppError("Quorl doesn’t know the option “" + argument + "”.");
    }
  }
  return parsed;
}

} // namespace quorl
