#pragma once

// The chat request a custom OpenAI-compatible server is sent: the body's messages and the few
// options such servers know, without the extensions of the routing service.

#include "QuorlCore/Providers/RequestBody.hpp"

#include <string>

namespace quorl {

// The JSON bytes: "model" (a connection's model by the server's own id), "messages" (without
// annotations, and without reasoning unless tools are in play), "reasoning_effort", "max_tokens",
// "tools" and "stream". With tools offered every object's keys are sorted.
std::string endpointPayload(const RequestBody& body);

} // namespace quorl
