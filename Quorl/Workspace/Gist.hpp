#pragma once

// Publishing a page as a new gist with the GitHub command-line tool, which keeps its own sign-in,
// and the preview link handed back for it. Nothing is kept between calls.
//
// Invariants kept here (Gist::create):
// - The tool runs from an argv array through the one process layer, with an environment built
//   name by name (`childEnvironment`): no key or token of this process reaches it.
// - Each upload has a private (0700) folder of its own, which is gone, with everything in it,
//   whichever way `create` returns.
// - Only an https address on the gist host whose last component is a hexadecimal id is accepted;
//   anything else the tool prints is quoted back, not followed.

#include "Quorl/Workspace/ExternalEditor.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::Gist {

inline constexpr std::string_view toolName = "gh";
// Searched after the PATH, in this order.
inline constexpr std::string_view fallbackFolders[] = {"/opt/homebrew/bin", "/usr/local/bin",
                                                       "/opt/local/bin"};
inline constexpr std::string_view serviceHost = "github.com";
inline constexpr std::string_view gistHost = "gist.github.com";
// A page that shows a gist's HTML file; the gist id is its whole query.
inline constexpr std::string_view previewPrefix = "https://gistpreview.github.io/?";

inline constexpr std::string_view missingTool =
    "Install GitHub CLI (gh) and run gh auth login to share a Gist";
// The tool is there but holds no sign-in for the service.
inline constexpr std::string_view notSignedIn =
    "Sign in to GitHub CLI with gh auth login to share a Gist";
inline constexpr std::string_view uploadFailed = "Gist upload failed. ";
inline constexpr std::string_view unrecognizedURL =
    "GitHub CLI returned an unrecognized gist URL: ";

// The folders searched for the tool: the PATH's absolute folders, then the fallbacks.
std::vector<std::filesystem::path> searchFolders(const Environment& environment);
// The first executable file named "gh" in those folders.
std::optional<std::filesystem::path> findTool(const Environment& environment);
// What the tool sees: where programs, the user's home and configuration folders and the desktop's
// keyring are (so it finds its own sign-in), the locale, and the host and no-prompt settings.
Environment childEnvironment(const Environment& environment);

// Uploads the page as "index.html" of a new gist and returns the preview link. The tool is first
// asked, without the network, whether it holds a sign-in for the service: with the host named in
// its environment it would otherwise skip its own check and fail on the request instead. Blocks
// until the tool exits; call it off the main thread. Throws AppError with a finished sentence.
std::string create(const std::string& html,
                   const Environment& environment = EditorDesktop::processEnvironment());
// The preview link for what the tool printed; throws AppError quoting the output as received.
std::string previewURL(std::string_view output);

} // namespace quorl::Gist
