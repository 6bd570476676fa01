/*
 * Turns what the user typed into an address, builds a capped request for it and passes the reply's
 * body to themeFromJSON. Address errors are thrown to the caller before any request starts, while
 * transport, status and conversion errors reach `done` as a value. The name hint found in the
 * address travels with the request, because the conversion needs it to name the theme.
 */
#include "QuorlCore/Rendering/ThemeDownload.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <vector>

namespace quorl::ThemeImport {

namespace {

constexpr std::string_view notAnAddress = "Enter a theme URL.";
constexpr std::string_view notAThemePage = "Enter the address of a theme page.";

// The path's segments, percent escapes decoded (left as written where they don't decode).
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty pieces are dropped, so "/themes//nord/" gives "themes" and "nord". The last piece ends
  // at the path's size, which puts `start` beyond it and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      const std::string_view piece = path.substr(start, end - start);
      // Decoded after the split, so an escaped slash stays inside its segment.
      out.push_back(percentDecode(piece).value_or(std::string(piece)));
    }
    start = end + 1;
  }
  return out;
}

std::string withoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A name whose only dot is its first character is kept whole, and only the last extension goes:
  // "a.b.json" becomes "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

DownloadAddress downloadAddress(std::string_view typed) {
  std::string text(trimmedSpace(typed));
  if (text.find("://") == std::string::npos) text = "https://" + text;
  const std::optional<URLParts> parts = parseURL(text);
  if (!parts || !parts->host || parts->host->empty()) throw AppError(std::string(notAnAddress));
  const std::string scheme = asciiLowercased(parts->scheme);
  if (scheme != "http" && scheme != "https") throw AppError(std::string(notAnAddress));

  const std::vector<std::string> path = segments(parts->path);
  const std::string host = asciiLowercased(*parts->host);
  const bool gallery = host == galleryHost || host == "www." + std::string(galleryHost);
  // Gallery addresses of another shape, such as its front page, fall through and are fetched as
  // they are.
  if (gallery && path.size() >= 2 && path[0] == "themes") {
    // The slug holds only lower-case letters, digits and hyphens, so it needs no escaping in the
    // new address: "Nord%20Deep" becomes "nord-deep".
    const std::string name = slug(path[1]);
    if (name.empty()) throw AppError(std::string(notAThemePage));
    return {"https://" + std::string(galleryHost) + "/themes/" + name +
                "/download?format=windowsterminal",
            name};
  }
  // Without a path the hint is empty, and the conversion falls back on the name in the file.
  return {text, path.empty() ? std::string() : withoutExtension(path.back())};
}

HTTPRequest downloadRequest(const DownloadAddress& address) {
  HTTPRequest request;
  request.url = address.url;
  request.headers = {{"Accept", "application/json"}};
  request.connectTimeout = std::chrono::seconds(20);
  request.idleTimeout = std::chrono::seconds(20);
  request.totalTimeout = std::chrono::minutes(1);
  // A theme file of 1 MiB or more is refused by the conversion, so nothing larger is received.
  request.maxResponseBytes = largestThemeFile;
  request.redirects = RedirectRule::sameOrigin;
  return request;
}

HTTPTask download(HTTPClient& client, Scheduler& queue, std::string_view typed,
                  std::function<void(DownloadResult)> done) {
  // Resolved before the fetch, so its exceptions leave through this call and `done` isn't used for
  // them.
  const DownloadAddress address = downloadAddress(typed);
  return client.fetch(
      downloadRequest(address), queue,
      [hint = address.nameHint, done = std::move(done)](std::variant<HTTPReply, HTTPError> reply) {
        if (auto* failure = std::get_if<HTTPError>(&reply)) return done(AppError(*failure));
        const HTTPReply& answer = std::get<HTTPReply>(reply);
        if (answer.response.status != 200) {
          return done(AppError("Theme download failed (HTTP " +
                               std::to_string(answer.response.status) + ")."));
        }
        // The variant needs some value before the conversion; success and a caught error both
        // replace it.
        DownloadResult result = AppError("");
        try {
          result = themeFromJSON(answer.body, hint);
        } catch (const AppError& error) {
          result = error;
        }
        // Called outside the try block, so an AppError thrown by `done` itself isn't mistaken for
        // a failed conversion and reported through a second call.
        done(std::move(result));
      });
}

} // namespace quorl::ThemeImport
