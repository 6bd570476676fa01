// Runs only inside the private session that tests/keyring/run-private-keyring makes: an endpoint's
// key, as the connection settings store it, and the OpenRouter key the key field verified, are
// found by secret-tool in the desktop keyring, and are gone once removed.

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace quorl {
namespace {

bool inConnectionKeyring() {
  const char* mode = std::getenv("QUORL_PRIVATE_KEYRING");
  return mode && std::string(mode) == "present";
}

// What `secret-tool lookup` prints for the item, and whether it found one.
std::pair<bool, std::string> lookUp(const std::string& service, const std::string& keyAccount) {
  // The private session's bus, which the inheritable environment leaves out.
  std::map<std::string, std::string> environment = inheritableEnvironment();
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
  }
  auto tool = Process::spawn({{"secret-tool", "lookup", "xdg:schema", "local.vrek.quorl.Secret",
                               "service", service, "account", keyAccount},
                              environment});
  tool->closeInput();
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline &&
         tool->read(out, 4096, std::chrono::seconds(1)) != Process::ReadStatus::endOfFile) {
  }
  while (tool->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return {tool->exitCode() == 0 && !out.empty(), out};
}

TEST(EndpointKeyring, TheSavedKeyIsInTheKeyringUntilTheEndpointIsRemoved) {
  if (!inConnectionKeyring()) GTEST_SKIP() << "runs only in its private keyring session";
  testing::TemporaryFolder folder;
  auto library = Library::open(folder / "library.sqlite3");
  const std::string service = "quorl.test.endpoint";
  ChatConnection box{"33333333-3333-4333-8333-333333333333", "Box", "https://box.example/v1",
                     std::nullopt};
  const std::string keyAccount = box.id + " " + box.baseURL;

  ConnectionSettings(*library).configureConnection(box, " sk-endpoint-secret\n", service);
  EXPECT_EQ(lookUp(service, keyAccount), std::pair(true, std::string("sk-endpoint-secret")));

  box.removed = true;
  ConnectionSettings(*library).configureConnection(box, "", service);
  EXPECT_FALSE(lookUp(service, keyAccount).first);
}

TEST(OpenRouterKeyring, AVerifiedKeyIsInTheKeyringUntilTheFieldIsEmptied) {
  if (!inConnectionKeyring()) GTEST_SKIP() << "runs only in its private keyring session";
  using namespace std::chrono_literals;
  testing::ScriptedServer server;
  server.serve("/api/v1/key", testing::json(R"({"data":{"label":"test"}})"));
  ManualScheduler scheduler;
  HTTPClient client;
  const std::string service = "quorl.test.openrouter";
  const std::string keyAccount = "OpenRouter API key";
  OpenRouter router(scheduler, client, APIKeychain(service, keyAccount, "Quorl test"), "",
                    server.url("/api/v1/"));
  const std::string key = "sk-or-v1-" + std::string(64, 'a');

  // Pasted with a space and a line break around it, as the field hands it on.
  router.editKey(" " + key + "\n");
  scheduler.advance(500ms);
  ASSERT_TRUE(testing::runUntil(
      scheduler, [&] { return router.keyStatus().kind != APIKeyStatus::Kind::checking; }));
  ASSERT_EQ(router.keyStatus().kind, APIKeyStatus::Kind::verified);
  EXPECT_EQ(lookUp(service, keyAccount), std::pair(true, key));

  // An emptied field removes the key once it has stayed empty for the quiet period.
  router.editKey("");
  EXPECT_TRUE(lookUp(service, keyAccount).first);
  scheduler.advance(500ms);
  scheduler.runUntilIdle();
  EXPECT_FALSE(lookUp(service, keyAccount).first);
  EXPECT_EQ(router.keyStatus().kind, APIKeyStatus::Kind::empty);
}

} // namespace
} // namespace quorl
