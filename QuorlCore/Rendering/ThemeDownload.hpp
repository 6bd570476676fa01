#pragma once

// Themes from the web: the address the user typed (a page of the theme gallery, or any address
// of a colour scheme file) is fetched over the given HTTP client and converted by ThemeImport.
//
// Invariants kept here (`downloadRequest`):
// - Only http and https addresses are fetched; a redirect is followed only within the same
//   origin, so a theme address never leads the request to another host.
// - The body is capped at the size a theme file may have, and the request ends within a minute
//   however slowly bytes come.

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Rendering/ThemeImport.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace quorl {

class Scheduler;

namespace ThemeImport {

// The gallery the "Theme URL" field expects, with and without "www." in front.
inline constexpr std::string_view galleryHost = "terminalcolors.com";

struct DownloadAddress {
  std::string url;
  // The page's theme name, or the file's name without its extension.
  std::string nameHint;

  friend bool operator==(const DownloadAddress&, const DownloadAddress&) = default;
};

// The address to fetch for the typed text (blanks and line breaks around it ignored, "https://"
// put in front when it names no scheme): a gallery theme page becomes its scheme download, any
// other address stays as it is. Throws "Enter a theme URL." or "Enter the address of a theme
// page.".
DownloadAddress downloadAddress(std::string_view typed);

// The GET request for `address`, with its caps.
HTTPRequest downloadRequest(const DownloadAddress& address);

using DownloadResult = std::variant<Theme, AppError>;

// Fetches and converts the theme of the typed address; throws the address errors above at once,
// else `done` runs once on `queue` with the theme or a finished sentence: "Theme download failed
// (HTTP 404)." for any status but 200, the HTTP client's own sentence for a transport failure, the
// conversion errors. Dropping the task ends a running transfer without calling `done`.Dropping the
// task ends the download without calling `done`.
[[nodiscard]] HTTPTask download(HTTPClient& client, Scheduler& queue, std::string_view typed,
                                std::function<void(DownloadResult)> done);

} // namespace ThemeImport

} // namespace quorl
