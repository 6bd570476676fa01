#pragma once

// The chat service of one custom OpenAI-compatible connection: its models as catalogue entries,
// and chat completions streamed with the payload such servers take.
//
// Invariants kept here:
// - Every request stays with the connection's origin: a redirect is followed only to the same
//   scheme, host and port with the same method; any other comes back as the answer it is.
// - The key goes out only over https, or over plain http to this computer or the local network
//   (`request`); an empty key sends no Authorization header at all.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// What a server's models list gives: its text models as catalogue entries, named "@" + the
// connection's id + "/" + the server's id, sorted by id; and how many entries could not be read
// and were left out.
struct ModelList {
  std::vector<CatalogModel> models;
  std::size_t refused = 0;
};
// Reads the body of a `/models` answer. One malformed entry costs only itself; an answer that is
// not a list, or a list of nothing but unreadable entries, throws AppError with a sentence naming
// the connection.
ModelList readModelList(std::string_view body, const ChatConnection& definition);

class CustomEndpoint final : public Transport {
 public:
  // `key` is the connection's API key, the empty text for none.
  CustomEndpoint(Scheduler& scheduler, HTTPClient& client, ChatConnection definition,
                 std::string key);
  // With the key read from `keychain` now (the connection's item); a keyring failure is thrown
  // and no endpoint is made. A key saved later reaches only endpoints made after it.
  CustomEndpoint(Scheduler& scheduler, HTTPClient& client, ChatConnection definition,
                 const APIKeychain& keychain);

  const ChatConnection& definition() const { return definition_; }

  // Always: a custom server needs nothing before it is asked.
  bool ready() const override { return true; }
  // Whether the server answers its models request with any HTTP response within 4 s.
  void isReachable(CancellationToken cancel, std::function<void(bool)> done);
  // The server's text models, named "@" + connection id + "/" + the server's id, sorted by id.
  // An entry that can't be read is left out and counted; the rest of the list stands.
  void catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override;
  // How many entries of the last model list could not be read and were left out.
  std::size_t refusedEntries() const { return *refused_; }
  // Such servers may close a stream without its end marker once a reply has finished, and may
  // report usage only as their timing figures.
  void events(RequestBody body, Receive receive, CancellationToken cancel,
              Done<void> done) override;

 private:
  // A request for `path` under the base address. Throws AppError when the key would travel over
  // plain http to a host outside this computer and the local network.
  HTTPRequest request(std::string_view path, std::chrono::seconds idleTimeout,
                      bool withKey = true) const;

  HTTPClient& client_;
  ChatConnection definition_;
  std::string key_;
  // Shared with the answer's handler, which may outlive a call.
  std::shared_ptr<std::size_t> refused_ = std::make_shared<std::size_t>(0);
};

} // namespace quorl
