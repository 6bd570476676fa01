#pragma once

// The client of the OpenRouter API and the holder of its key: where the key comes from (the
// environment or the user's keyring), the test a typed key passes before it is saved, the status
// the settings show beside the key field, and the service's requests behind Transport.
//
// Invariants kept here:
// - The key in use is the saved key, else the environment key (`key`); it is read when an
//   operation starts, and never appears in a sentence the client reports ("[redacted]").
// - At most one key test runs: every edit cancels the waiting or running one, and a test or a
//   clearing of the field acts only after 0.5 s without a further edit (`checkKey`), so a late
//   answer for an old entry never overwrites the state of a newer one.
// - Typing never disturbs a saved key: it is replaced only by a key that passed the test, and
//   removed only when the field stays empty for the quiet period.
// - An Authorization header never leaves the API's origin (redirects follow the HTTP client's
//   anyOrigin rule); a picture is fetched from elsewhere without it.

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorl {

// The key's state as the settings show it.
struct APIKeyStatus {
  enum class Kind {
    empty,       // no saved key and no environment key: the client is not ready
    environment, // no saved key; the environment key is in use
    incomplete,  // the entry is not empty but not yet a whole key; nothing was sent
    checking,    // a test of the entry is waiting or running
    verified,    // the saved key is in use
    failed,      // the last keyring operation or test failed; `message` says why
  };
  Kind kind = Kind::empty;
  std::string message;

  static APIKeyStatus failure(std::string message) { return {Kind::failed, std::move(message)}; }
  friend bool operator==(const APIKeyStatus&, const APIKeyStatus&) = default;
};

// The picture an image request carries to the image endpoint: the instruction and the prompt as
// one text, and the prompt's pictures as references.
std::string imageBody(const RequestBody& body);

class OpenRouter final : public Transport {
 public:
  static constexpr std::string_view defaultBaseAddress = "https://openrouter.ai/api/v1/";

  // `environmentKey` is the key given to the process (see environmentKey()); `baseAddress` ends
  // in "/" and every endpoint's path is appended to it. Reads the keyring once, at once.
  OpenRouter(Scheduler& scheduler, HTTPClient& client, APIKeychain keychain,
             std::string environmentKey, std::string baseAddress = std::string(defaultBaseAddress));
  ~OpenRouter() override;

  // The application's client: on a fixture library with the empty key and the fixture's own
  // keyring item, otherwise with OPENROUTER_API_KEY and the application's item.
  static std::unique_ptr<OpenRouter> forApplicationLibrary(Scheduler& scheduler,
                                                           HTTPClient& client);
  // OPENROUTER_API_KEY of this process, or the empty text.
  static std::string environmentKey();
  // Whether `entry` has the form of a whole key ("sk-or-v1-" and at least 32 more letters, digits,
  // "_" or "-"); no other test is made before a key is sent.
  static bool isCompleteKey(std::string_view entry);

  // The trimmed text of the key field.
  const std::string& keyEntry() const { return keyEntry_; }
  const APIKeyStatus& keyStatus() const { return keyStatus_; }
  bool ready() const override { return !key().empty(); }
  bool usingEnvironmentKey() const { return savedKey_.empty() && !environmentKey_.empty(); }
  // A key other than the entry stays in use while the entry is tested or after its test failed.
  bool hasPreviousKey() const { return !key().empty() && !keyEntry_.empty() && keyEntry_ != key(); }
  bool syncsKey() const { return keychain_.synchronizes(); }
  // Fires after keyEntry, keyStatus or the key in use changed.
  Signal<> changed;

  // Reads the keyring and brings the entry and status up to date, unless the user is editing a
  // different entry.
  void refreshKey();
  // The key field's text changed.
  void editKey(std::string_view text);
  // Evaluates the entry anew: clears, marks incomplete, or tests it after the quiet period.
  void checkKey();
  // Follows a key that another device changes, reading the keyring every 10 s until `cancel`.
  // Does nothing for a key kept on this device only.
  void watchSharedKey(CancellationToken cancel);

  // Chat models and image models, sorted by id: the user's own listing when the key gives one,
  // else the public one.
  void catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override;
  void events(RequestBody body, Receive receive, CancellationToken cancel,
              Done<void> done) override;
  void transcribers(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override;
  void transcribe(std::string audio, std::string format, std::string model,
                  CancellationToken cancel, Done<std::string> done) override;
  void draw(RequestBody body, CancellationToken cancel, Done<Drawn> done) override;
  void spent(std::string generation, CancellationToken cancel,
             Done<std::optional<Usage>> done) override;

 private:
  // The saved key, else the environment key.
  const std::string& key() const { return savedKey_.empty() ? environmentKey_ : savedKey_; }
  // A request to `path` under the base address, signed with `key` when one is given.
  HTTPRequest request(std::string_view path, std::chrono::seconds idleTimeout,
                      const std::string* key) const;
  void models(std::string query, CancellationToken cancel, Done<std::vector<CatalogModel>> done);
  void cancelValidation();
  void testKey(std::string candidate);
  void clearSavedKey();
  void settle(APIKeyStatus status);
  void notifyIfChanged(const std::string& entry, const APIKeyStatus& status,
                       const std::string& key);
  void watchStep(CancellationToken cancel);

  HTTPClient& client_;
  const APIKeychain keychain_;
  const std::string environmentKey_;
  const std::string base_;

  std::string savedKey_;
  std::string keyEntry_;
  APIKeyStatus keyStatus_;
  bool needsKeychainRead_ = true;
  // The waiting test or clearing, and the token of its request once sent.
  ScopedCancellable validation_;
  CancellationToken validationToken_;
  ScopedCancellable watch_;
};

} // namespace quorl
