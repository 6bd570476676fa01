#pragma once

// One reply ready to run: the stored message to produce, its request and what it runs with.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// A request part an attachment still has to become. Resolving it calls back once, on the main
// queue, with the part or the error that making it failed with; the replies of one send share the
// work behind it.
using PendingPart = std::function<void(std::function<void(Result<WirePart>)>)>;

// Asks for a chat's title and applies it, then calls `done` on the main queue. A cancelled token
// means the queue no longer waits for it.
using TitleRequest = std::function<void(CancellationToken cancel, std::function<void()> done)>;

struct QueuedRun {
  // The stored assistant message to produce; its id names the run everywhere in the queue.
  Message reply;
  std::string chat;
  RequestBody body;
  // The index of a message in `body.messages` to the parts still to be added to it, in order.
  std::map<std::size_t, std::vector<PendingPart>> pendingAttachments;
  // Whether pictures that tools return may go to the model.
  bool acceptsToolImages = true;
  // The run's own service (a custom endpoint); none means the queue's default.
  std::shared_ptr<Transport> connection;
  // The tools offered to the reply; none when it offers none.
  std::shared_ptr<ReplyTools> registry;
  // The ticket of a tool call the user allowed.
  std::optional<std::string> approved;
  // A chat title to ask for on the same endpoint once this reply has ended well.
  TitleRequest title;

  // The connection a custom-endpoint model runs on; none for the default service.
  std::optional<std::string> endpoint() const;
};

} // namespace quorl
