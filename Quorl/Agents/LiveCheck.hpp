#pragma once

// The end-to-end check of the whole reply road against the chat service (`quorl --live-check`):
// one window workspace without a window, over a library in memory, is driven as a user would
// drive it, and every exchange prints one line.
//
// Invariants kept here:
// - The whole run is one chain of steps on the main queue: waits are timers of the scheduler,
//   never a blocking sleep, so replies stream and store between polls.
// - The first failure ends the run; the scratch folder ("quorl-check-<UUID>" in the temporary
//   folder) is removed before the failure is handed on, and after the summary line.
// - The recordings made for the check live in the temporary folder only while they are made.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;

using LiveEnvironment = std::map<std::string, std::string>;

// ---- Lines and checks

// "$" and the cost with `decimals` decimals, whatever the locale.
std::string liveDollars(double cost, int decimals);
// "Live reply · <model> · <tokens> tokens · <cost>".
std::string liveReplyLine(const Message& reply);
// The reply's cost with `decimals` decimals, or "?" when the service reported none.
std::string liveCost(const Message& reply, int decimals);
// "Live files · <model> <cost> · <model> <cost>".
std::string liveFilesLine(const std::vector<Message>& replies);
// "Live pictures · <first cost> · <second cost>".
std::string livePicturesLine(const Message& first, const Message& second);
// The web searches the reply's usage reports, when it reports any figure.
std::optional<std::int64_t> liveWebSearches(const Message& reply);
// "Live web · <n> searched · sources: <hosts>".
std::string liveWebLine(std::int64_t searches, const Message& reply);
// Whether a request's messages are exactly a prompt, its reply and a follow-up.
bool carriesOneExchange(const RequestBody& request);

// The catalogue entry of the check model, which must take pictures; throws "Missing vision model
// <id>" otherwise.
const CatalogModel& visionModel(const std::vector<CatalogModel>& catalog, const std::string& id);
// The model named by `variable` (else `fallback`), which the fetched catalogue must list; its
// entry joins the store's catalogue once. Throws "Missing model <id>".
std::string requireModel(const std::string& variable, const std::string& fallback,
                         const LiveEnvironment& environment,
                         const std::vector<CatalogModel>& catalog, WorkspaceStore& store);
// The service address the check was pointed at (QUORL_CHECK_SERVICE), with a final "/": https
// anywhere, http only on this machine's loopback. Throws a sentence for any other value.
std::string liveServiceAddress(std::string_view value);
// The number of sample frames of a WAV file and its sample rate; none when it is no WAV.
struct WaveShape {
  std::uint64_t frames = 0;
  int sampleRate = 0;
};
std::optional<WaveShape> waveShape(std::string_view bytes);

// Deletes a file or folder, dropping any failure.
void removeQuietly(const std::filesystem::path& path);

// ---- The run

// What needs the desktop's toolkit: the pictures and the page the steps attach.
struct LiveMedia {
  // A 96 × 96 picture filled with red, as PNG bytes.
  std::function<std::string()> redSquare;
  // One US Letter page with the sentence on it, as PDF bytes.
  std::function<std::string(const std::string& sentence)> pdfPage;
  // Whether the bytes decode as a picture.
  std::function<bool(std::string_view bytes)> decodes;
};

class LiveCheck : public std::enable_shared_from_this<LiveCheck> {
 public:
  using Done = std::function<void(std::exception_ptr failure)>;

  struct Setup {
    std::shared_ptr<Workspace> workspace;
    LiveMedia media;
    // The process environment, read when called.
    std::function<LiveEnvironment()> environment;
    // Where the scratch folder and the recordings are made.
    std::filesystem::path temporaryFolder;
    // Writes one line to standard output.
    std::function<void(const std::string& line)> print;
  };

  static constexpr std::string_view defaultModel = "anthropic/claude-haiku-5.5";
  static constexpr std::string_view summary =
      "Passed · packaged text, continuation, instruction retry, screenshot, web search, "
      "transcription, files, a recording, and pictures";

  explicit LiveCheck(Setup setup);
  ~LiveCheck();
  LiveCheck(const LiveCheck&) = delete;
  LiveCheck& operator=(const LiveCheck&) = delete;

  // Runs every step from the key check on; `done` gets none after the summary line, else the
  // first failure. Called once.
  void run(Done done);

 private:
  using Step = std::function<void()>;
  template <class T> using Then = std::function<void(T)>;

  Workspace& workspace() const { return *setup_.workspace; }
  WorkspaceStore& store() const;
  // `body`, with anything it throws ending the run.
  Step guarded(std::function<void()> body);
  void fail(std::exception_ptr failure);
  void finish();

  void prepare(Step next);
  void waitIdle(Step next);
  void sendAndWait(const std::string& prompt, Then<Message> next);
  void spoken(const std::string& sentence, Then<std::string> next);
  void openBlank();
  void setModels(std::vector<std::string> models);
  std::string model(const std::string& variable, const std::string& fallback);
  std::filesystem::path writeScratch(const std::string& name, const std::string& bytes);
  void attach(const std::string& name, const std::string& bytes);

  void packagedText(Step next);
  void continuation(Step next);
  void instructionRetry(Step next);
  void screenshot(Step next);
  void webSearch(Step next);
  void transcription(Step next);
  void files(Step next);
  void recording(Step next);
  void pictures(Step next);

  Setup setup_;
  Done done_;
  bool ended_ = false;
  LiveEnvironment environment_;
  std::vector<CatalogModel> fetched_;
  std::string checkModel_;
  std::optional<std::filesystem::path> scratch_;
  std::optional<Message> continued_;
  ScopedCancellable poll_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorl
