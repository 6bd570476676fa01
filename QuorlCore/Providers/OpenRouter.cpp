/*
 * Sends requests to the OpenRouter API and keeps the key they are signed with. A typed key travels
 * from editKey through checkKey, a quiet period and testKey to the keyring, and `changed` tells
 * listeners about the steps. The service requests copy the key in use when they start, are built
 * by `request`, and are sent through ChatHTTP. Their callbacks turn the reply into a value or an
 * exception for `done`, working on captured copies instead of the client's members. Image answers
 * take a further path through PictureDownload, which collects the pictures before reporting.
 */
#include "QuorlCore/Providers/OpenRouter.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace quorl {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kName = "OpenRouter";
// Typing pauses this long before a key is tested or a cleared key removed.
constexpr auto kQuietPeriod = 500ms;
constexpr auto kWatchInterval = 10s;
// A picture downloaded from an address the image endpoint gave.
constexpr std::size_t kMostPictureBytes = std::size_t{32} << 20;
// Image answers carry their pictures in Base64.
constexpr std::size_t kMostImageAnswerBytes = std::size_t{128} << 20;

std::string messageOf(const std::exception& error) {
  return error.what();
}

bool sortedByID(const CatalogModel& a, const CatalogModel& b) {
  return a.id < b.id;
}

// A model a chat can use: text in and text out, where the entry says what it takes and makes.
bool isChatModel(const CatalogModel& model) {
  // An absent architecture or list counts as a yes here, while `outputs` takes it as a no. An
  // entry without these details is therefore offered for chat but is not taken for an image model.
  if (!model.architecture) return true;
  const auto& a = *model.architecture;
  return (!a.input_modalities || lists(a.input_modalities, "text")) &&
         (!a.output_modalities || lists(a.output_modalities, "text"));
}

bool outputs(const CatalogModel& model, std::string_view modality) {
  return model.architecture && lists(model.architecture->output_modalities, modality);
}

std::vector<CatalogModel> decodeListing(const HTTPReply& reply, std::string_view key) {
  // The status is checked before the body is parsed, so a refused request is reported as the
  // service's error and not as an unreadable list.
  ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, kName, key);
  std::vector<CatalogModel> models;
  try {
    JSONObjectReader(parseJSON(reply.body)).field("data", models);
  } catch (const JSONError& e) {
    throw AppError(
        ChatHTTP::redacted("OpenRouter sent a model list that can’t be read. " + e.message(), key));
  }
  // transcribers relies on this order, because it only removes entries afterwards. catalog merges
  // two lists and has to sort again.
  std::stable_sort(models.begin(), models.end(), sortedByID);
  return models;
}

// Whether the bytes begin as a picture a reply can show: any signature but a plain HEIF brand,
// and HEIC only when its loader takes it.
bool looksLikePicture(std::string_view bytes) {
  const auto type = Images::signatureType(bytes);
  if (!type || *type == Images::heifType) return false;
  return *type != Images::heicType || Picture::isHEIC(bytes);
}

template <class T> Result<T> failed(std::exception_ptr error) {
  return Result<T>::failure(std::move(error));
}

// Runs `body` and hands its value, or what it threw, to `done`.
template <class T, class Body> void deliver(const std::function<void(Result<T>)>& done, Body body) {
  // The result is made inside the try and handed over outside it. An exception thrown by `done`
  // itself is therefore not caught here and cannot lead to a second call of `done`.
  std::optional<Result<T>> result;
  try {
    result.emplace(body());
  } catch (...) {
    result.emplace(failed<T>(std::current_exception()));
  }
  done(std::move(*result));
}

} // namespace

// ---- Image requests ----------------------------------------------------------------------------

std::string imageBody(const RequestBody& body) {
  const WireMessage* prompt = nullptr;
  const WireMessage* instruction = nullptr;
  for (const WireMessage& message : body.messages) {
    // The last user message becomes the prompt, but the first system message becomes the
    // instruction. With the system text "Use ink" and the user texts "A cat" and "A dog", the
    // result is "Use ink", a blank line and "A dog"; earlier turns are not sent.
    if (message.role == Role::user) prompt = &message;
    if (message.role == Role::system && !instruction) instruction = &message;
  }
  std::string text;
  for (const WireMessage* part : {instruction, prompt}) {
    if (!part || part->content.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += part->content;
  }
  JSONWriter w;
  {
    JSONObjectWriter o(w);
    o.field("model", body.model);
    o.field("prompt", text);
    if (prompt && !prompt->images.empty()) {
      w.key("input_references");
      w.beginArray();
      for (const std::string& address : prompt->images) {
        JSONObjectWriter reference(w);
        reference.field("type", std::string("image_url"));
        w.key("image_url");
        JSONObjectWriter(w).field("url", address);
      }
      w.endArray();
    }
  }
  return w.take();
}

// ---- The key -----------------------------------------------------------------------------------

OpenRouter::OpenRouter(Scheduler& scheduler, HTTPClient& client, APIKeychain keychain,
                       std::string environmentKey, std::string baseAddress)
    : Transport(scheduler), client_(client), keychain_(std::move(keychain)),
      environmentKey_(trimmedSpace(environmentKey)), base_(std::move(baseAddress)) {
  // Entry and saved key are both empty at this point, so the entry counts as unedited.
  // needsKeychainRead_ starts as true, which carries refreshKey past its "nothing changed" return
  // even when the keyring holds no key, so that the first status is set.
  refreshKey();
}

OpenRouter::~OpenRouter() {
  // The callback of a running key test uses `this`, so its request is cancelled before the members
  // go away.
  validationToken_.cancel();
}

std::unique_ptr<OpenRouter> OpenRouter::forApplicationLibrary(Scheduler& scheduler,
                                                              HTTPClient& client) {
  // A fixture library never picks up the developer's own key.
  if (const auto fixture = Library::fixtureName()) {
    return std::make_unique<OpenRouter>(
        scheduler, client, APIKeychain::openRouter("local.vrek.quorl.fixture." + *fixture), "");
  }
  return std::make_unique<OpenRouter>(
      scheduler, client, APIKeychain::openRouter("local.vrek.quorl.openrouter"), environmentKey());
}

std::string OpenRouter::environmentKey() {
  const char* value = std::getenv("OPENROUTER_API_KEY");
  // An unset variable gives a null pointer, from which a std::string must not be built.
  return value ? std::string(value) : std::string();
}

bool OpenRouter::isCompleteKey(std::string_view entry) {
  constexpr std::string_view prefix = "sk-or-v";
  if (!entry.starts_with(prefix)) return false;
  entry.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  // After the prefix comes a version number of one or more digits and a dash. For "sk-or-v12-"
  // `digits` is 2, and the next line drops the three characters "12-" so that the length test
  // counts just what follows.
  if (digits == 0 || digits >= entry.size() || entry[digits] != '-') return false;
  entry.remove_prefix(digits + 1);
  return entry.size() >= 32 && std::all_of(entry.begin(), entry.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

// The arguments are the state before an operation, compared here with the present state so that
// several changes lead to one signal. Callers must pass copies: key() returns a reference to a
// member and would otherwise show the new key on both sides.
void OpenRouter::notifyIfChanged(const std::string& entry, const APIKeyStatus& status,
                                 const std::string& key) {
  if (entry != keyEntry_ || status != keyStatus_ || key != this->key()) changed.emit();
}

// Sets the status and signals if it differs from the old one. The snapshot is taken on entry, so a
// saved key or entry changed by the caller beforehand goes unnoticed here. Callers that change
// those emit `changed` themselves.
void OpenRouter::settle(APIKeyStatus status) {
  const std::string entry = keyEntry_;
  const APIKeyStatus before = keyStatus_;
  const std::string key = this->key();
  keyStatus_ = std::move(status);
  notifyIfChanged(entry, before, key);
}

void OpenRouter::cancelValidation() {
  validation_.cancel();
  validationToken_.cancel();
}

void OpenRouter::refreshKey() {
  const std::string entry = keyEntry_;
  const APIKeyStatus status = keyStatus_;
  const std::string key = this->key();
  // This has to be determined before savedKey_ is replaced below, since it compares the entry with
  // the key known until now.
  const bool unedited = keyEntry_ == savedKey_;
  std::string value;
  try {
    value = keychain_.read();
  } catch (const std::exception& error) {
    // The user's typing is never disturbed by a keyring that fails underneath it.
    if (unedited) {
      // The mark makes a later checkKey read the keyring again, and keeps the next successful read
      // from being dismissed as unchanged.
      needsKeychainRead_ = true;
      keyStatus_ = APIKeyStatus::failure(messageOf(error));
    }
    return notifyIfChanged(entry, status, key);
  }
  if (!needsKeychainRead_ && value == savedKey_) return;
  savedKey_ = std::move(value);
  needsKeychainRead_ = false;
  // The user is in the middle of another entry. The new saved key is used for requests from now
  // on, but the text, its status and its waiting or running test are left alone.
  if (!unedited && keyEntry_ != savedKey_) return notifyIfChanged(entry, status, key);
  // The entry is about to equal the saved key, so a test still under way for it has nothing left
  // to decide.
  cancelValidation();
  keyEntry_ = savedKey_;
  // A key read from the keyring counts as verified without a request.
  keyStatus_.kind = !savedKey_.empty()      ? APIKeyStatus::Kind::verified
                    : usingEnvironmentKey() ? APIKeyStatus::Kind::environment
                                            : APIKeyStatus::Kind::empty;
  keyStatus_.message.clear();
  notifyIfChanged(entry, status, key);
}

void OpenRouter::editKey(std::string_view text) {
  const std::string_view entry = trimmedSpace(text);
  // The comparison uses the trimmed text, so adding a blank at the end neither signals nor
  // restarts a test.
  if (entry == keyEntry_) return;
  keyEntry_ = std::string(entry);
  // With the mark still set, checkKey would turn to refreshKey and the typed text would not be
  // evaluated.
  needsKeychainRead_ = false;
  // Signalled here because settle compares the status alone: going from one incomplete entry to
  // another changes the text but not the status.
  changed.emit();
  checkKey();
}

void OpenRouter::checkKey() {
  cancelValidation();
  // The last keyring read failed and the user has not typed since, so evaluating the entry means
  // trying that read again.
  if (needsKeychainRead_) return refreshKey();
  if (keyEntry_.empty()) {
    if (!savedKey_.empty()) {
      // Clearing the field is an edit like any other: the saved key stays in use until the field
      // has stayed empty for the quiet period, so a cleared-then-pasted key never loses it.
      validation_ = scheduler().after(kQuietPeriod, [this] { clearSavedKey(); });
      return settle({APIKeyStatus::Kind::verified, {}});
    }
    return settle(
        {usingEnvironmentKey() ? APIKeyStatus::Kind::environment : APIKeyStatus::Kind::empty, {}});
  }
  if (!isCompleteKey(keyEntry_)) return settle({APIKeyStatus::Kind::incomplete, {}});
  // The candidate is copied into the task, so the test runs on the text as it was when the quiet
  // period began.
  validation_ =
      scheduler().after(kQuietPeriod, [this, candidate = keyEntry_] { testKey(candidate); });
  settle({APIKeyStatus::Kind::checking, {}});
}

void OpenRouter::clearSavedKey() {
  try {
    // The keyring goes first: if it throws, savedKey_ is untouched and the old key stays in use
    // beside the failure message.
    keychain_.save("");
  } catch (const std::exception& error) {
    return settle(APIKeyStatus::failure(messageOf(error)));
  }
  const std::string key = this->key();
  savedKey_.clear();
  settle({usingEnvironmentKey() ? APIKeyStatus::Kind::environment : APIKeyStatus::Kind::empty, {}});
  // savedKey_ was emptied before settle took its snapshot, so a changed key in use is detected
  // here. With an environment key equal to the removed key, the key in use stays the same and this
  // line is silent.
  if (key != this->key()) changed.emit();
}

void OpenRouter::testKey(std::string candidate) {
  // checkKey cancelled the previous token before it scheduled this test, so the request needs a
  // fresh one.
  validationToken_ = CancellationToken();
  // Signed with the candidate and not with the key in use, which may still be an older saved key.
  HTTPRequest request = this->request("key", 15s, &candidate);
  request.connectTimeout = 15s;
  ChatHTTP::fetch(
      client_, std::move(request), scheduler(), validationToken_,
      [this, candidate](Result<HTTPReply> result) {
        try {
          const HTTPReply& reply = result.value();
          ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, kName, candidate);
          try {
            std::string label;
            const JSONValue answer = parseJSON(reply.body);
            const JSONValue* data = JSONObjectReader(answer).find("data");
            if (!data) throw JSONError(JSONError::Reason::missing, {}, "data");
            // The label is read to confirm the form of the answer; its text is not kept.
            JSONObjectReader(*data).field("label", label);
          } catch (const JSONError&) {
            throw AppError("Unexpected response from OpenRouter.");
          }
          // A candidate equal to the saved key was merely tested again and is not written.
          // Otherwise the keyring is written before savedKey_ changes, so a failed write ends in
          // the catch below with the previous key still in use.
          if (!keyEntry_.empty() && candidate != savedKey_) {
            keychain_.save(candidate);
            const std::string key = this->key();
            savedKey_ = candidate;
            if (key != this->key()) changed.emit();
          }
          settle({APIKeyStatus::Kind::verified, {}});
        } catch (const std::exception& error) {
          settle(APIKeyStatus::failure(ChatHTTP::redacted(messageOf(error), candidate)));
        }
      });
}

void OpenRouter::watchSharedKey(CancellationToken cancel) {
  // Only a key shared with other devices can change under the application.
  if (!syncsKey()) return;
  watchStep(std::move(cancel));
}

void OpenRouter::watchStep(CancellationToken cancel) {
  // The token is looked at once per step, so after a cancellation a waiting step may still fire,
  // up to 10 s later, but it reads nothing and schedules no successor. The first step runs at
  // once, without waiting for the interval.
  if (cancel.isCancelled()) return;
  refreshKey();
  watch_ =
      scheduler().after(kWatchInterval, [this, cancel = std::move(cancel)] { watchStep(cancel); });
}

// ---- Requests ----------------------------------------------------------------------------------

HTTPRequest OpenRouter::request(std::string_view path, std::chrono::seconds idleTimeout,
                                const std::string* key) const {
  HTTPRequest request;
  // Plain joining: the base ends in "/", so a path must not begin with one.
  request.url = base_ + std::string(path);
  request.idleTimeout = idleTimeout;
  // Redirects are followed as browsers do, but the key stays with the API's own origin.
  request.redirects = RedirectRule::anyOrigin;
  // A null key leaves the header out, which is how the public listing is requested.
  if (key) request.headers.emplace_back("Authorization", "Bearer " + *key);
  return request;
}

void OpenRouter::models(std::string query, CancellationToken cancel,
                        Done<std::vector<CatalogModel>> done) {
  // The public listing needs the key too, though it does not send it: decodeListing uses it to
  // blank the key out of error messages.
  const std::string key = this->key();
  // The fallback may run after this client is gone, so it holds only what outlives it.
  auto unsignedListing = [&client = client_, &queue = scheduler(),
                          request = request("models" + query, 60s, nullptr), key, cancel, done]() {
    ChatHTTP::fetch(client, request, queue, cancel, [done, key](Result<HTTPReply> result) {
      deliver(done, [&] { return decodeListing(result.value(), key); });
    });
  };
  if (key.empty()) return unsignedListing();
  // The user's own listing honours their provider settings; the public one is the fallback.
  ChatHTTP::fetch(client_, request("models/user" + query, 60s, &key), scheduler(), cancel,
                  [done, key, unsignedListing](Result<HTTPReply> result) {
                    try {
                      std::vector<CatalogModel> models = decodeListing(result.value(), key);
                      // An empty listing is treated like a failed one and leads to the public
                      // listing. The error of the user's own listing is dropped; if the fallback
                      // fails as well, its error is the one reported.
                      if (!models.empty()) return done(std::move(models));
                    } catch (const std::exception&) {
                    }
                    unsignedListing();
                  });
}

void OpenRouter::catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) {
  // Shared by the two listing callbacks, which may come in either order. Each stores its own part
  // and calls `finish`, which waits until both parts are there unless the full listing has failed.
  struct Join {
    std::optional<std::vector<CatalogModel>> images;
    std::optional<Result<std::vector<CatalogModel>>> all;
    bool reported = false;
  };
  auto join = std::make_shared<Join>();
  auto finish = [join, done] {
    // After an early failure the image listing can still arrive and call `finish` again; the flag
    // stops a second report.
    if (join->reported) return;
    // A failed full listing fails the catalogue at once, whatever the image listing does.
    if (join->all && !join->all->ok()) {
      join->reported = true;
      return done(std::move(*join->all));
    }
    if (!join->images || !join->all) return;
    join->reported = true;
    std::vector<CatalogModel> models;
    // Image models go in first, so when an id is in both listings the image listing's entry is the
    // one kept by the duplicate removal below.
    for (CatalogModel& model : *join->images) {
      if (!ModelID::custom(model.id) && outputs(model, "image") &&
          !model.id.starts_with("openrouter/")) {
        models.push_back(std::move(model));
      }
    }
    for (CatalogModel& model : join->all->value()) {
      if (isChatModel(model)) models.push_back(std::move(model));
    }
    // The first entry of an id wins: an image model that also writes text is listed once.
    std::set<std::string> seen;
    std::erase_if(models, [&](const CatalogModel& model) { return !seen.insert(model.id).second; });
    std::stable_sort(models.begin(), models.end(), sortedByID);
    done(std::move(models));
  };
  // A failed image listing leaves the chat models alone.
  models("?output_modalities=image", cancel, [join, finish](Result<std::vector<CatalogModel>> r) {
    // A failure is stored as an empty list, not left unset, because `finish` would otherwise wait
    // for this part without end.
    join->images = r.ok() ? std::move(r.value()) : std::vector<CatalogModel>();
    finish();
  });
  models("", cancel, [join, finish](Result<std::vector<CatalogModel>> r) {
    join->all = std::move(r);
    finish();
  });
}

void OpenRouter::transcribers(CancellationToken cancel, Done<std::vector<CatalogModel>> done) {
  models("?output_modalities=transcription", std::move(cancel),
         [done](Result<std::vector<CatalogModel>> result) {
           deliver(done, [&] {
             std::vector<CatalogModel> models = std::move(result.value());
             // Entries that do not name transcription among their outputs are dropped, including
             // those without an architecture. This comes after `models` has chosen between the
             // user's listing and the public one, so a list emptied here does not lead to the
             // fallback.
             std::erase_if(models, [](const CatalogModel& model) {
               return !outputs(model, "transcription");
             });
             return models;
           });
         });
}

void OpenRouter::spent(std::string generation, CancellationToken cancel,
                       Done<std::optional<Usage>> done) {
  const std::string key = this->key();
  HTTPRequest request = this->request("generation?id=" + percentEncode(generation), 20s, &key);
  ChatHTTP::fetch(client_, std::move(request), scheduler(), std::move(cancel),
                  [done, key](Result<HTTPReply> result) {
                    deliver(done, [&]() -> std::optional<Usage> {
                      const HTTPReply& reply = result.value();
                      // The API records a generation a little after its stream ends.
                      if (reply.response.status == 404) return std::nullopt;
                      ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, kName, key);
                      std::optional<double> cost;
                      std::optional<std::int64_t> prompt, completion, reasoning, cached;
                      try {
                        const JSONValue answer = parseJSON(reply.body);
                        const JSONValue* data = JSONObjectReader(answer).find("data");
                        if (!data) throw JSONError(JSONError::Reason::missing, {}, "data");
                        JSONObjectReader(*data)
                            .field("total_cost", cost)
                            .field("native_tokens_prompt", prompt)
                            .field("native_tokens_completion", completion)
                            .field("native_tokens_reasoning", reasoning)
                            .field("native_tokens_cached", cached);
                      } catch (const JSONError& e) {
                        throw AppError("OpenRouter sent a generation’s cost that can’t be read. " +
                                       e.message());
                      }
                      // An answer without a total cost gives the same empty result as a 404, even
                      // if it has token counts.
                      if (!cost) return std::nullopt;
                      Usage usage;
                      usage.prompt_tokens = prompt;
                      usage.completion_tokens = completion;
                      usage.cost = cost;
                      // Cached tokens are recorded from 1 upwards; a count of 0 leaves the details
                      // unset. Reasoning tokens are recorded whenever the field is present, 0
                      // included.
                      if (cached && *cached >= 1) usage.prompt_tokens_details = {cached, {}};
                      if (reasoning) usage.completion_tokens_details = Usage::Output{reasoning};
                      return usage;
                    });
                  });
}

void OpenRouter::events(RequestBody body, Receive receive, CancellationToken cancel,
                        Done<void> done) {
  const std::string key = this->key();
  HTTPRequest request;
  try {
    request = this->request("chat/completions", 240s, &key);
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "text/event-stream");
    request.body = wire(body);
  } catch (...) {
    // An exception while the request is being built is reported through `done`, as a failure of
    // the stream would be, and does not leave this call.
    return finish(std::move(cancel), std::move(done), failed<void>(std::current_exception()));
  }
  ChatHTTP::events(client_, std::move(request), scheduler(), std::string(kName), false, key,
                   std::move(cancel), std::move(receive), std::move(done));
}

void OpenRouter::transcribe(std::string audio, std::string format, std::string model,
                            CancellationToken cancel, Done<std::string> done) {
  const std::string key = this->key();
  HTTPRequest request = this->request("audio/transcriptions", 90s, &key);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  {
    JSONWriter w;
    {
      JSONObjectWriter o(w);
      o.field("model", model);
      w.key("input_audio");
      JSONObjectWriter(w).field("data", base64Encode(audio)).field("format", format);
    }
    request.body = w.take();
  }
  ChatHTTP::fetch(client_, std::move(request), scheduler(), std::move(cancel),
                  [done, key](Result<HTTPReply> result) {
                    deliver(done, [&] {
                      const HTTPReply& reply = result.value();
                      ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, kName, key);
                      std::optional<std::string> text;
                      try {
                        JSONObjectReader(parseJSON(reply.body)).field("text", text);
                      } catch (const JSONError&) {
                      }
                      // A text that is present but empty is a valid result. Only an absent or
                      // unreadable text goes on to the search for an error below.
                      if (text) return std::move(*text);
                      std::optional<std::string> explained;
                      try {
                        // An answer that passed the status check can still carry an error object.
                        // It is read with the decoder for stream chunks, and if that finds none
                        // the general sentence is used.
                        const StreamChunk chunk = StreamChunk::decode(reply.body);
                        if (chunk.error) explained = chunk.error->explained();
                      } catch (const JSONError&) {
                      }
                      throw AppError(ChatHTTP::redacted(
                          explained.value_or("Unexpected response from OpenRouter."), key));
                    });
                  });
}

namespace {

// Gathers an image answer's pictures in order, downloading those given by address one after
// another; `done` runs once.
struct PictureDownload : std::enable_shared_from_this<PictureDownload> {
  HTTPClient& client;
  Scheduler& queue;
  CancellationToken cancel;
  std::string apiBase;
  // The Base64 text and the address of each picture, either of which may be absent. draw fills the
  // list before the first step.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pending;
  std::size_t next = 0;
  Drawn drawn;
  std::function<void(Result<Drawn>)> done;

  PictureDownload(HTTPClient& c, Scheduler& q, CancellationToken token, std::string base)
      : client(c), queue(q), cancel(std::move(token)), apiBase(std::move(base)) {}

  // Whether a picture's address may be fetched: https, or the API's own origin.
  bool fetchable(const std::string& address) const {
    const auto parts = parseURL(address);
    return parts && (parts->scheme == "https" || sameOrigin(address, apiBase));
  }

  void step() {
    while (next < pending.size()) {
      // `next` moves on before a download starts, so the step made after the download continues
      // with the following picture.
      const auto& [base64, address] = pending[next++];
      if (base64) {
        // Base64 comes first; if it is absent or can't be decoded, the address is tried. A picture
        // with neither a readable text nor a fetchable address is passed over without an error.
        if (auto bytes = base64Decode(*base64)) {
          drawn.pictures.push_back(std::move(*bytes));
          continue;
        }
      }
      if (address && fetchable(*address)) return download(*address);
    }
    if (drawn.pictures.empty()) {
      return done(failed<Drawn>(std::make_exception_ptr(AppError("OpenRouter returned no image"))));
    }
    done(std::move(drawn));
  }

  void download(const std::string& address) {
    HTTPRequest request;
    request.url = address;
    request.maxResponseBytes = kMostPictureBytes;
    request.redirects = RedirectRule::anyOrigin;
    ChatHTTP::fetch(
        client, std::move(request), queue, cancel,
        [self = shared_from_this()](Result<HTTPReply> result) {
          try {
            if (!result.ok()) {
              try {
                // Calling value() on a failed result throws its error. An HTTPError is reworded
                // for the user, and other exceptions pass unchanged to the outer catch.
                result.value();
              } catch (const HTTPError& error) {
                throw AppError("OpenRouter’s picture couldn’t be downloaded. " + error.message());
              }
            }
            HTTPReply& reply = result.value();
            const int status = reply.response.status;
            if (status < 200 || status > 299) {
              throw AppError("OpenRouter’s picture couldn’t be downloaded: the server "
                             "answered " +
                             std::to_string(status) + " " + ChatHTTP::reasonPhrase(status) + ".");
            }
            if (!looksLikePicture(reply.body)) {
              throw AppError("OpenRouter’s picture couldn’t be downloaded: what "
                             "arrived is not a picture.");
            }
            self->drawn.pictures.push_back(std::move(reply.body));
          } catch (...) {
            // One failed download fails the whole answer, and pictures gathered before it are not
            // delivered.
            return self->done(failed<Drawn>(std::current_exception()));
          }
          self->step();
        });
  }
};

} // namespace

void OpenRouter::draw(RequestBody body, CancellationToken cancel, Done<Drawn> done) {
  const std::string key = this->key();
  HTTPRequest request = this->request("images", 300s, &key);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  request.maxResponseBytes = kMostImageAnswerBytes;
  request.body = imageBody(body);
  // Takes a copy of `cancel`, because the fetch below moves the original away. The same token thus
  // covers the image request and the downloads that follow it.
  auto download = std::make_shared<PictureDownload>(client_, scheduler(), cancel, base_);
  download->done = done;
  ChatHTTP::fetch(
      client_, std::move(request), scheduler(), std::move(cancel),
      [download, key](Result<HTTPReply> result) {
        try {
          const HTTPReply& reply = result.value();
          ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, kName, key);
          // An answer that can't be read holds no pictures, which is reported as such below.
          JSONValue answer;
          try {
            answer = parseJSON(reply.body);
          } catch (const JSONError&) {
          }
          if (answer.object()) {
            std::optional<StreamChunk::APIError> error;
            std::optional<Usage> usage;
            std::optional<std::vector<JSONValue>> data;
            try {
              // The error is read apart from the other fields, so an error of unexpected form does
              // not keep usage and pictures from being read.
              JSONObjectReader(answer).field("error", error);
            } catch (const JSONError&) {
            }
            if (error) throw AppError(ChatHTTP::redacted(error->explained(), key));
            try {
              JSONObjectReader(answer).field("usage", usage).field("data", data);
            } catch (const JSONError&) {
              // Both are cleared together, since a failure in one may leave the other already
              // filled. The answer then counts as having no pictures.
              usage.reset();
              data.reset();
            }
            download->drawn.usage = usage;
            for (const JSONValue& picture : data.value_or(std::vector<JSONValue>())) {
              std::optional<std::string> base64, address;
              try {
                JSONObjectReader(picture).field("b64_json", base64).field("url", address);
              } catch (const JSONError&) {
                // A picture entry that can't be read is left out, and the remaining ones keep
                // their order.
                continue;
              }
              download->pending.emplace_back(std::move(base64), std::move(address));
            }
          }
        } catch (...) {
          return download->done(failed<Drawn>(std::current_exception()));
        }
        // Starts the gathering once `pending` is complete. With nothing pending, this reports that
        // no image was returned.
        download->step();
      });
}

} // namespace quorl
