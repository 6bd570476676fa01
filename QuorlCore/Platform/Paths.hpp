#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// Where user content lives. Folders holding it are created 0700.
namespace Paths {
// $XDG_DATA_HOME, or ~/.local/share: the per-user folder for application data, created when
// missing. Throws AppError when neither it nor HOME is known.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path configHome();
// Creates the folder and its missing parents, each new one 0700. Throws AppError with the
// system's reason.
void createPrivateDirectories(const std::filesystem::path& folder);
// Writes the file whole or not at all, private (0600): a temporary file in the same folder,
// flushed to disk, renamed over it, and the folder flushed. Throws AppError "Couldn’t save " +
// what + ": " and the system's reason.
void replaceFile(const std::filesystem::path& file, std::string_view bytes, std::string_view what);
// The same, for a file too large to hold: `produce` hands the bytes to the sink piece by piece. A
// failure of the sink or of `produce` removes the temporary file and leaves `file` as it was.
using FileSink = std::function<void(std::string_view)>;
void replaceFile(const std::filesystem::path& file, std::string_view what,
                 const std::function<void(const FileSink&)>& produce);
// Marks the folder as one that backup tools skip (a CACHEDIR.TAG file in it, private). `what`
// names its content in the failure: "Couldn’t mark " + what + " as excluded from backups."
void excludeFromBackups(const std::filesystem::path& folder, std::string_view what);
// A new private (0700) folder for short-lived files, named `prefix` and six random characters, in
// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. Throws AppError `failure` + ": " and the system's
// reason.
std::filesystem::path makeTemporaryFolder(std::string_view prefix, std::string_view failure);
} // namespace Paths

// The process arguments, set once by main; the core reads them (the sync fixture name).
namespace ProcessArguments {
void set(int argc, const char* const* argv);
void set(std::vector<std::string> arguments);
std::vector<std::string> get();
} // namespace ProcessArguments

} // namespace quorl
