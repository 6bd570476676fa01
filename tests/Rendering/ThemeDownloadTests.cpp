/*
 * Checks how typed text becomes a download address, how the request for that address is bounded,
 * and what a real HTTP exchange delivers. The first two tests call the import functions directly;
 * the others send requests to a local Python server. There the fixture starts the download and
 * pumps a manual scheduler until the callback hands over either a theme or an error. Server,
 * scheduler and client are new for each of those tests.
 */
#include "QuorlCore/Rendering/ThemeDownload.hpp"

#include "QuorlCore/Platform/Scheduler.hpp"
#include "tests/Rendering/ThemePeer.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ThemeImport::DownloadAddress;
using ThemeImport::downloadAddress;

const std::string gallery(ThemeImport::galleryHost);

TEST(ThemeDownloadTest, TypedTextBecomesTheAddressToFetch) {
  const std::string download =
      "https://" + gallery + "/themes/harbor-night/download?format=windowsterminal";
  struct Case {
    std::string typed;
    DownloadAddress expected;
  };
  const std::vector<Case> cases{
      {"  " + gallery + "/themes/Harbor-Night\n", {download, "harbor-night"}},
      {"https://www." + gallery + "/themes/Harbor-Night/extra/parts", {download, "harbor-night"}},
      {"HTTP://" + gallery + "/themes/Harbor%20Night",
       {"https://" + gallery + "/themes/harbor-night/download?format=windowsterminal",
        "harbor-night"}},
      // Only /themes: like any other address.
      {gallery + "/themes", {"https://" + gallery + "/themes", "themes"}},
      {"http://example.org/schemes/My%20Theme.json",
       {"http://example.org/schemes/My%20Theme.json", "My Theme"}},
      {"https://example.org", {"https://example.org", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadAddress(c.typed), c.expected) << c.typed;

  for (const std::string typed :
       {"", "   \n", "ftp://example.org/a.json", "https://", "not an address"}) {
    try {
      downloadAddress(typed);
      // ADD_FAILURE records the failure without leaving the test, so the remaining texts are still
      // tried.
      ADD_FAILURE() << typed;
    } catch (const AppError& error) {
      EXPECT_EQ(error.message(), "Enter a theme URL.") << typed;
    }
  }
  try {
    // The escapes decode to a single symbol with no letter or digit to build a slug from.
    downloadAddress(gallery + "/themes/%E2%98%83");
    ADD_FAILURE();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "Enter the address of a theme page.");
  }
}

TEST(ThemeDownloadTest, RequestIsCappedAndKeepsItsOrigin) {
  const HTTPRequest request = ThemeImport::downloadRequest({"https://example.org/a.json", "a"});
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(headerValue(request.headers, "Accept"), "application/json");
  EXPECT_EQ(request.maxResponseBytes, ThemeImport::largestThemeFile);
  EXPECT_EQ(request.redirects, RedirectRule::sameOrigin);
  EXPECT_TRUE(request.totalTimeout.has_value());
}

class ThemeDownloadPeerTest : public ::testing::Test {
 protected:
  ThemeImport::DownloadResult fetch(const std::string& path) {
    std::optional<ThemeImport::DownloadResult> result;
    HTTPTask task = ThemeImport::download(client, scheduler, peer.url(path),
                                          [&](ThemeImport::DownloadResult r) { result = r; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only the callback fills the result, so this thread has to run the scheduler's work itself.
    // Waiting in slices of 100 ms lets the deadline be checked even if no work arrives.
    while (!result && std::chrono::steady_clock::now() < deadline) {
      if (scheduler.waitForWork(std::chrono::milliseconds(100))) scheduler.runUntilIdle();
    }
    // The ASSERT macros need a function returning void; an exception fails the test from here as
    // well.
    if (!result) throw std::runtime_error("no answer for " + path);
    return *result;
  }
  static std::string failure(const ThemeImport::DownloadResult& result) {
    const auto* error = std::get_if<AppError>(&result);
    // A theme also yields text, so comparing it with an expected message fails readably.
    return error ? error->message() : "a theme";
  }

  // Declared first and so destroyed last: the server outlives the client that talks to it.
  testing::ThemePeer peer;
  ManualScheduler scheduler;
  HTTPClient client;
};

TEST_F(ThemeDownloadPeerTest, ConvertsTheSchemeOrSaysWhyNot) {
  const ThemeImport::DownloadResult dracula = fetch("/dracula.json");
  ASSERT_TRUE(std::holds_alternative<Theme>(dracula)) << failure(dracula);
  EXPECT_EQ(std::get<Theme>(dracula).name, "Dracula");
  EXPECT_EQ(std::get<Theme>(dracula).id, "dracula");
  EXPECT_TRUE(std::get<Theme>(dracula).dark);

  // A redirect within the same server is followed.
  const ThemeImport::DownloadResult near = fetch("/near.json");
  ASSERT_TRUE(std::holds_alternative<Theme>(near)) << failure(near);
  EXPECT_EQ(std::get<Theme>(near).id, "near");

  EXPECT_EQ(failure(fetch("/missing.json")), "Theme download failed (HTTP 404).");
  // Another host is never reached through a redirect: the redirect is the answer.
  EXPECT_EQ(failure(fetch("/away.json")), "Theme download failed (HTTP 302).");
  EXPECT_EQ(failure(fetch("/huge.json")), "The server\u2019s answer is larger than 1 MB.");
  EXPECT_EQ(failure(fetch("/similar.json")), "The background and foreground are too similar.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
