#pragma once

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "tests/Providers/ScriptedServer.hpp"

#include <memory>
#include <string>

namespace quorl::testing {

// The default service as a send reaches it, answered by a local scripted server: the main queue,
// the server, the HTTP client and an OpenRouter client with a key of its own at the server's
// "/api/v1/".
struct ScriptedRouter {
  ManualScheduler queue;
  ScriptedServer server;
  HTTPClient client; // after the server, so it closes its connections first
  OpenRouter router{queue, client,
                    APIKeychain("local.vrek.quorl.test", "OpenRouter API key", "OpenRouter",
                                std::make_shared<MemoryKeychain>()),
                    "sk-or-v1-" + std::string(64, 'a'), server.url("/api/v1/")};
};

} // namespace quorl::testing
