/*
 * Drives one workspace through a fixed chain of real exchanges with the chat service and stops at
 * the first result that isn't what a step expects. A step gets its successor as a callback,
 * usually sends a prompt through sendAndWait, and throws when the answer fails its test; guarded
 * turns that throw into fail, which ends the run and reports it. Order matters: prepare fills the
 * fetched catalogue, the environment and the scratch folder that later steps read, the
 * continuation needs the chat of the first answer, and the instruction retry needs the reply the
 * continuation kept. Speech is made on a background thread and handed back to the main queue.
 */
#include "Quorl/Agents/LiveCheck.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace quorl {

namespace {

using namespace std::chrono_literals;

// The pause between two looks at the run queue in waitIdle.
constexpr auto kPollInterval = 100ms;
// Spoken by both the transcription and the recording step, which look for the word "tide" in what
// comes back; a new sentence needs that word or new tests.
constexpr std::string_view kSentence = "The tide turns at noon.";

// Compares case and bytes exactly, which suits the digits the steps look for; words in answers go
// through localizedCaseInsensitiveContains instead.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A reply without usage gives an empty cost, not zero, so an unknown price is never taken for a
// free reply. The price test in files depends on that difference.
std::optional<double> costOf(const Message& message) {
  if (!message.info.usage) return std::nullopt;
  return message.info.usage->cost;
}

// Opening and reading are checked apart: a file that opens but breaks off with a read error throws
// too, so a caller doesn't get half a recording as if it were whole.
std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError("Couldn’t read " + path.filename().string() + ".");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw AppError("Couldn’t read " + path.filename().string() + ".");
  return bytes;
}

// Builds the number from its lowest byte up: the bytes 44 AC 00 00 (hex) give 0x44 + 0xAC00 =
// 44100. The caller must make sure that `at + width` lies within the bytes and that width is at
// most 4.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise widen with its upper bits set and spoil the higher bytes of the value.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Runs a program to its end on the calling (background) thread; throws with its last words when
// it fails.
void runToEnd(const std::vector<std::string>& arguments, const std::string& doing) {
  std::unique_ptr<Process> process =
      Process::spawn({.arguments = arguments, .environment = inheritableEnvironment()});
  // The child gets end of input at once, so a program that reads its standard input doesn't wait
  // for text that will not come.
  process->closeInput();
  const std::optional<int> code = process->finish();
  // An empty code also differs from 0, so an end without a status counts as a failure; if the
  // program left no error text either, the message shows it as -1.
  if (code != 0) {
    std::string reason = std::string(trimmedSpace(process->stderrTail()));
    if (reason.empty()) reason = "it ended with status " + std::to_string(code.value_or(-1));
    throw AppError("Couldn’t " + doing + ": " + reason);
  }
}

// Speech of `sentence` in an AAC recording (mono, the voice's own sample rate) at `output`, made
// with the speech synthesizer and the audio encoder; `wave` holds the voice's output meanwhile.
void speak(const std::string& sentence, const std::filesystem::path& wave,
           const std::filesystem::path& output) {
  // The "--" ends the options, so a sentence that begins with a dash is still spoken and not read
  // as a switch.
  runToEnd({"espeak-ng", "-w", wave.string(), "--", sentence}, "run the system voice");
  // The voice's file is measured for two reasons: its sample rate goes to the encoder below, and a
  // program can end with status 0 without having written any samples.
  const std::optional<WaveShape> shape = waveShape(readWhole(wave));
  if (!shape || shape->frames == 0) throw AppError("The system voice said nothing");
  // The composer's recordings: one channel, AAC, at the rate of the voice's samples.
  runToEnd({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wave.string(),
            "-ac", "1", "-ar", std::to_string(shape->sampleRate), "-c:a", "aac", "-b:a", "128k",
            "-f", "mp4", output.string()},
           "encode the recording");
}

} // namespace

// ---- Lines and checks

std::string liveDollars(double cost, int decimals) {
  return "$" + fixedDecimal(cost, decimals);
}

std::string liveReplyLine(const Message& reply) {
  std::int64_t tokens = 0;
  // A missing token count is printed as 0, while a missing cost is spelled out as unreported.
  if (reply.info.usage && reply.info.usage->total_tokens) tokens = *reply.info.usage->total_tokens;
  const std::optional<double> cost = costOf(reply);
  return "Live reply · " + reply.model + " · " + std::to_string(tokens) + " tokens · " +
         (cost ? liveDollars(*cost, 6) : std::string("cost unreported"));
}

std::string liveCost(const Message& reply, int decimals) {
  const std::optional<double> cost = costOf(reply);
  return cost ? liveDollars(*cost, decimals) : std::string("?");
}

std::string liveFilesLine(const std::vector<Message>& replies) {
  std::string line = "Live files · ";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) line += " · ";
    line += replies[i].model + " " + liveCost(replies[i], 6);
  }
  return line;
}

std::string livePicturesLine(const Message& first, const Message& second) {
  return "Live pictures · " + liveCost(first, 4) + " · " + liveCost(second, 4);
}

// None means that the service gave no figure, which is not the same as a reported 0; webSearch
// refuses both.
std::optional<std::int64_t> liveWebSearches(const Message& reply) {
  if (!reply.info.usage || !reply.info.usage->server_tool_use_details) return std::nullopt;
  return reply.info.usage->server_tool_use_details->web_search_requests;
}

// Hosts stand in the order of the sources, and a host that is cited twice is listed twice. Without
// sources the line ends after the label.
std::string liveWebLine(std::int64_t searches, const Message& reply) {
  std::string hosts;
  if (reply.info.sources) {
    for (const Source& source : *reply.info.sources) {
      if (!hosts.empty()) hosts += ", ";
      hosts += source.host();
    }
  }
  return "Live web · " + std::to_string(searches) + " searched · sources: " + hosts;
}

// The order and the count must both match, so one extra message, four instead of three, fails just
// as a lost one does. A message tied to a tool call fails even when its role fits.
bool carriesOneExchange(const RequestBody& request) {
  const std::vector<Role> expected{Role::user, Role::assistant, Role::user};
  if (request.messages.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (request.messages[i].role != expected[i] || request.messages[i].toolCallID) return false;
  }
  return true;
}

// The result refers into `catalog`, so the vector must outlive it and stay unchanged while it is
// used; prepare passes the member fetched_ for that reason, not a temporary.
const CatalogModel& visionModel(const std::vector<CatalogModel>& catalog, const std::string& id) {
  const auto found = std::ranges::find(catalog, id, &CatalogModel::id);
  if (found == catalog.end() || found->takes("image") != true) {
    throw AppError("Missing vision model " + id);
  }
  return *found;
}

std::string requireModel(const std::string& variable, const std::string& fallback,
                         const LiveEnvironment& environment,
                         const std::vector<CatalogModel>& catalog, WorkspaceStore& store) {
  // A variable that is set wins outright: if the catalogue doesn't list its model, the run fails
  // instead of going on with the fallback.
  const auto set = environment.find(variable);
  const std::string id = set != environment.end() ? set->second : fallback;
  const auto found = std::ranges::find(catalog, id, &CatalogModel::id);
  if (found == catalog.end()) throw AppError("Missing model " + id);
  std::vector<CatalogModel> models = store.catalog().get();
  // The store begins with the check model's entry alone, so other models join here before a step
  // selects them. Whole entries are compared, and the store is written only when the entry is
  // absent, so asking for the same model again changes nothing.
  if (std::ranges::find(models, *found) == models.end()) {
    models.push_back(*found);
    store.setCatalog(std::move(models));
  }
  return id;
}

std::string liveServiceAddress(std::string_view value) {
  const std::optional<URLParts> url = parseURL(value);
  // Lowercased before the comparison, so a scheme written in capitals passes too.
  const std::string scheme = url ? asciiLowercased(url->scheme) : std::string();
  // Only literal loopback addresses count, with the IPv6 one accepted with or without brackets.
  // Plain http to "localhost" by name is refused.
  const bool loopback =
      url && (url->host == "127.0.0.1" || url->host == "[::1]" || url->host == "::1");
  // The search for "@", "?" and "#" runs over the whole text and not over parsed parts, so an "@"
  // is refused even inside the path.
  if (!url || !url->host || url->host->empty() ||
      !(scheme == "https" || (scheme == "http" && loopback)) ||
      value.find('@') != std::string_view::npos || value.find_first_of("?#") != std::string::npos) {
    throw AppError("QUORL_CHECK_SERVICE must be an https address, or an http address on "
                   "127.0.0.1, without credentials, query or fragment");
  }
  std::string address(value);
  if (!address.ends_with('/')) address += '/';
  return address;
}

// Walks the chunks of a RIFF file until the samples are found. With a rate of 22050, 2 bytes to a
// frame and 44100 bytes of data the result is 22050 frames, one second of sound.
std::optional<WaveShape> waveShape(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::nullopt;
  }
  std::optional<std::uint32_t> frameBytes;
  std::optional<std::uint32_t> dataBytes;
  WaveShape shape;
  std::size_t at = 12;
  // A chunk header takes 8 bytes, a four-letter id and a size; the condition keeps both reads
  // inside the file and ends the walk at a cut-off tail.
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    std::uint32_t size = littleEndian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    // Within the format chunk the sample rate lies at offset 4 and the bytes of one frame, across
    // all channels, at offset 12. The bounds are tested first because littleEndian does no
    // checking of its own.
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      shape.sampleRate = static_cast<int>(littleEndian(bytes, body + 4, 4));
      frameBytes = littleEndian(bytes, body + 12, 2);
    } else if (id == "data") {
      // A voice that streams its output leaves the size unset; the file's end bounds it.
      const std::size_t available = bytes.size() - body;
      // The size is cut to what the file really holds, so a truncated file is measured by its
      // actual bytes and not by its header's promise.
      if (size == 0xFFFFFFFFu || size > available) size = static_cast<std::uint32_t>(available);
      dataBytes = size;
      // Nothing after the samples is needed. A format chunk that came later would go unseen, and
      // the result would then be none.
      break;
    }
    // Chunks start on even offsets, so an odd size is followed by one padding byte: a body at 20
    // with size 5 puts the next header at 26. A size that points past the end simply stops the
    // loop.
    at = body + size + (size & 1u);
  }
  // A frame size of zero has to be refused here because the next line divides by it. A rate too
  // large for int turns negative in the cast and is refused as well.
  if (!frameBytes || *frameBytes == 0 || !dataBytes || shape.sampleRate <= 0) return std::nullopt;
  // Whole frames only: 7 bytes at 2 bytes a frame count as 3.
  shape.frames = *dataBytes / *frameBytes;
  return shape;
}

// The error_code overload reports file system errors without throwing, which lets the destructor
// and fail call this. A path that no longer exists is no error either.
void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// ---- The run

LiveCheck::LiveCheck(Setup setup) : setup_(std::move(setup)) {}

// Callbacks that are still queued hold their own share of the flag, so they can see that the
// object is gone without touching it. The folder is left to remove only when the run neither
// failed nor finished, since both of those reset scratch_.
LiveCheck::~LiveCheck() {
  *alive_ = false;
  if (scratch_) removeQuietly(*scratch_);
}

WorkspaceStore& LiveCheck::store() const {
  return workspace().store();
}

// Wraps a body so that it does nothing once the object is gone or the run has ended, and sends
// anything it throws to fail. The flag must be tested before ended_, which is a member and can't
// be read after destruction. Callbacks also build a guarded body and call it on the spot; that is
// why those may capture by reference.
LiveCheck::Step LiveCheck::guarded(std::function<void()> body) {
  return [this, alive = alive_, body = std::move(body)] {
    if (!*alive || ended_) return;
    try {
      body();
    } catch (...) {
      fail(std::current_exception());
    }
  };
}

// ended_ is set first, so a second failure is dropped and a guarded step that is still queued does
// nothing. The pending poll is cancelled for the same reason.
void LiveCheck::fail(std::exception_ptr failure) {
  if (ended_) return;
  ended_ = true;
  poll_.cancel();
  if (scratch_) removeQuietly(*scratch_);
  scratch_.reset();
  if (done_) done_(std::move(failure));
}

void LiveCheck::finish() {
  if (ended_) return;
  // Printed while ended_ is still false: if printing throws, the guard around this call can still
  // pass the error to fail. With the flag set earlier, fail would return at once and `done` would
  // never hear of it.
  setup_.print(std::string(summary));
  ended_ = true;
  if (scratch_) removeQuietly(*scratch_);
  scratch_.reset();
  if (done_) done_(nullptr);
}

void LiveCheck::run(Done done) {
  done_ = std::move(done);
  // Each step hands on to the next; the chain is written backwards so that it reads in order.
  const Step last = guarded([this] { finish(); });
  // Each closure holds a copy of its successor, so the chain stays alive after run has returned.
  // To add a step, give it the successor of the step before it and make that step hand on to the
  // new one.
  const Step s9 = guarded([this, last] { pictures(last); });
  const Step s8 = guarded([this, s9] { recording(s9); });
  const Step s7 = guarded([this, s8] { files(s8); });
  const Step s6 = guarded([this, s7] { transcription(s7); });
  const Step s5 = guarded([this, s6] { webSearch(s6); });
  const Step s4 = guarded([this, s5] { screenshot(s5); });
  const Step s3 = guarded([this, s4] { instructionRetry(s4); });
  const Step s2 = guarded([this, s3] { continuation(s3); });
  const Step s1 = guarded([this, s2] { packagedText(s2); });
  // Started through the guard too, so that a missing key reaches `done` as a failure instead of
  // being thrown at the caller of run.
  guarded([this, s1] { prepare(s1); })();
}

void LiveCheck::prepare(Step next) {
  Transport& service = store().transport();
  if (!service.ready())
    throw AppError("Add an OpenRouter key in Settings or set OPENROUTER_API_KEY");
  // The first reading only names the check model. The copy the other steps use is read after the
  // catalogue has arrived.
  const LiveEnvironment first = setup_.environment();
  const auto named = first.find("QUORL_CHECK_MODEL");
  checkModel_ = named != first.end() ? named->second : std::string(defaultModel);
  service.catalog(
      CancellationToken(), [this, alive = alive_, next](Result<std::vector<CatalogModel>> listing) {
        // The listing arrives later, perhaps after this object has gone, so the flag is tested
        // before any member is used, guarded included.
        if (!*alive) return;
        guarded([&] {
          fetched_ = std::move(listing).value();
          const CatalogModel& model = visionModel(fetched_, checkModel_);
          // The store gets this single entry, while the full listing stays in fetched_ for
          // requireModel to check the later models against.
          store().setCatalog({model});
          environment_ = setup_.environment();
          const std::filesystem::path folder = setup_.temporaryFolder / ("quorl-check-" + newID());
          std::filesystem::create_directories(folder);
          // Recorded as soon as the folder exists and before its permissions are changed, so a
          // failure in that change still gets the folder removed.
          scratch_ = folder;
          // The files it will hold are the user's prompts: the owner's alone.
          std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::replace);
          next();
        })();
      });
}

// ---- The exchange

void LiveCheck::waitIdle(Step next) {
  // With nothing running, next is called directly, within the caller's own call and without a
  // timer.
  if (!store().runQueue().busy()) return next();
  // Each round sets a new timer in place of the last one. Keeping it in poll_ is what lets fail
  // cancel a wait that is under way.
  poll_ = ScopedCancellable(
      store().scheduler().after(kPollInterval, guarded([this, next] { waitIdle(next); })));
}

// Sends the prompt with whatever chat, recipe and attachments the draft has at that moment, so a
// step sets those up first. `next` runs once the queue is idle and the reply at the cursor is
// complete.
void LiveCheck::sendAndWait(const std::string& prompt, Then<Message> next) {
  Workspace& frame = workspace();
  // Growth of the tree is the sign that the send took effect: a count that is the same afterwards
  // means nothing was started, and the notice on show supplies the reason.
  const std::size_t before = frame.tree().get().size();
  frame.draftText().replaceDraftText(prompt);
  frame.sending().send();
  if (frame.tree().get().size() <= before) {
    throw AppError("Send failed: " + frame.notice().get());
  }
  waitIdle(guarded([this, next] {
    Workspace& shown = workspace();
    const Message* reply = shown.navigation().cursorMessage();
    // A reply may lack text if it carries images, which is what the picture steps receive.
    if (!reply || reply->state != RunState::complete ||
        (reply->text.empty() && !reply->info.images)) {
      throw AppError("Incomplete generation: " + (reply ? reply->error : shown.notice().get()));
    }
    // Copied, because the pointer leads into the workspace's state, which the next step goes on to
    // change.
    const Message answered = *reply;
    setup_.print(liveReplyLine(answered));
    next(answered);
  }));
}

// Makes the recording on a background thread and hands its bytes to `next` on the main queue. The
// background part uses only its own copies and the scheduler; members are touched after the
// return, once the flag has been tested.
void LiveCheck::spoken(const std::string& sentence, Then<std::string> next) {
  const std::string name = "quorl-check-" + newID();
  const std::filesystem::path wave = setup_.temporaryFolder / (name + ".wav");
  const std::filesystem::path output = setup_.temporaryFolder / (name + ".m4a");
  Scheduler& queue = store().scheduler();
  // The voice and the encoder run off the main queue; their outcome comes back to it.
  queue.background([&queue, sentence, wave, output, alive = alive_, this, next] {
    // An exception can't cross from one thread to the other by itself, so it is carried over as a
    // pointer and thrown again under the guard.
    std::exception_ptr failure;
    std::string bytes;
    try {
      speak(sentence, wave, output);
      bytes = readWhole(output);
    } catch (...) {
      failure = std::current_exception();
    }
    // Both files go whether or not the work succeeded; by now the recording is in memory.
    removeQuietly(wave);
    removeQuietly(output);
    queue.post([alive, this, next, failure, bytes = std::move(bytes)]() mutable {
      if (!*alive) return;
      guarded([&] {
        if (failure) std::rethrow_exception(failure);
        next(std::move(bytes));
      })();
    });
  });
}

// ---- Helpers of the steps

void LiveCheck::openBlank() {
  Workspace& frame = workspace();
  // A failure to open becomes a notice and doesn't end the run by itself.
  try {
    frame.opening().openChat(frame.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
  } catch (const std::exception& e) {
    frame.showNotice(e.what());
  }
}

// Starts from a fresh recipe, so instructions and generation settings of earlier steps don't carry
// over. Two models make one prompt yield two sibling replies, which files relies on.
void LiveCheck::setModels(std::vector<std::string> models) {
  Recipe recipe;
  recipe.models = std::move(models);
  DraftRecipe(workspace()).setDraftRecipe(std::move(recipe));
}

std::string LiveCheck::model(const std::string& variable, const std::string& fallback) {
  return requireModel(variable, fallback, environment_, fetched_, store());
}

// Needs the folder that prepare made, since scratch_ is used without a test.
std::filesystem::path LiveCheck::writeScratch(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = *scratch_ / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only now; a full disk can
  // show up here and not at the write.
  out.close();
  if (!out) throw AppError("Couldn’t write " + name + " in " + scratch_->string() + ".");
  return path;
}

void LiveCheck::attach(const std::string& name, const std::string& bytes) {
  if (!workspace().attachments().attachFile(writeScratch(name, bytes))) {
    throw AppError("Not taken as an attachment: " + name);
  }
}

// ---- Conversation steps

void LiveCheck::packagedText(Step next) {
  Recipe recipe;
  recipe.models = {checkModel_};
  recipe.generation = Generation{.effort = "low"};
  DraftRecipe(workspace()).setDraftRecipe(std::move(recipe));
  sendAndWait("Add thirteen and eight. Answer with just the number.", [next](const Message& reply) {
    // Thirteen and eight make 21. The token count is required as well, so a right answer without
    // reported usage still fails.
    if (!contains(reply.text, "21") || !reply.info.usage || !reply.info.usage->total_tokens) {
      throw AppError("Missing answer or reported usage");
    }
    next();
  });
}

void LiveCheck::continuation(Step next) {
  sendAndWait("Add one to the previous result. Answer with just the number.",
              [this, next](const Message& reply) {
                Workspace& frame = workspace();
                // The request is built again from the stored tree to show what the reply was
                // given: first prompt, first answer, follow-up. The 22 alone (21 + 1) could be a
                // lucky guess.
                const RequestBody request =
                    ReplyRequest(store().library())
                        .request(reply, frame.tree().get(),
                                 frame.catalog().catalogModel(reply.model), std::nullopt);
                if (!contains(reply.text, "22") || !carriesOneExchange(request)) {
                  throw AppError("Continuation failed");
                }
                // Kept for instructionRetry, which compares its new reply with this one.
                continued_ = reply;
                next();
              });
}

void LiveCheck::instructionRetry(Step next) {
  Workspace& frame = workspace();
  // Edits a copy of the current recipe, so the model and effort set by packagedText stay and only
  // the instructions change.
  Recipe recipe = frame.draft().get().recipe;
  recipe.instructions = {Instruction{.id = "retry",
                                     .name = "Retry test",
                                     .body = "Reply with only the word cobalt to all questions."}};
  DraftRecipe(frame).setDraftRecipe(std::move(recipe));
  // A retry that starts nothing leaves the old reply at the cursor, which the check below catches.
  try {
    frame.sending().retry(std::nullopt, RetryOptions{.useDraftRecipe = true});
  } catch (const std::exception& e) {
    frame.showNotice(e.what());
  }
  waitIdle(guarded([this, next] {
    Workspace& shown = workspace();
    const Message* reply = shown.navigation().cursorMessage();
    const Message& retried = *continued_;
    // A retry must be a sibling of the old reply: the same parent but another id. The question
    // asks for a number, so "cobalt" can only be expected if the instruction reached the model.
    if (!reply || reply->parent != retried.parent || reply->id == retried.id ||
        reply->state != RunState::complete ||
        !localizedCaseInsensitiveContains(reply->text, "cobalt")) {
      throw AppError("Retry with the active instruction failed: " +
                     (reply ? reply->error : shown.notice().get()));
    }
    setup_.print("Live retry · active instruction applied");
    next();
  }));
}

void LiveCheck::screenshot(Step next) {
  openBlank();
  Workspace& frame = workspace();
  try {
    frame.attachments().editAttachments(DraftAttachments::attachingFiles({PortableFile{
        .name = "square.png", .kind = std::nullopt, .data = setup_.media.redSquare()}}));
  } catch (const std::exception& e) {
    frame.showNotice(e.what());
  }
  sendAndWait("What color is the square? Answer in one word.", [next](const Message& reply) {
    // Looks for the word anywhere in the answer, in any case, so a full sentence passes as well as
    // "Red."
    if (!localizedCaseInsensitiveContains(reply.text, "red"))
      throw AppError("Unexpected screenshot answer");
    next();
  });
}

void LiveCheck::webSearch(Step next) {
  openBlank();
  // This is a toggle, not a setting, so it must be paired with the one after the reply, or the web
  // would stay switched on in the draft.
  DraftRecipe(workspace()).toggleWebSearch();
  sendAndWait("Search the web for the latest stable release of the Python programming language. "
              "In one sentence, say which release it is and where you read it.",
              [this, next](const Message& reply) {
                const std::optional<std::int64_t> searches = liveWebSearches(reply);
                // The proof is the search count in the usage, not the wording of the answer, which
                // could come from the model's memory.
                if (!searches || *searches < 1) {
                  throw AppError("A reply with the web switched on made no search");
                }
                setup_.print(liveWebLine(*searches, reply));
                DraftRecipe(workspace()).toggleWebSearch();
                next();
              });
}

// ---- Media steps

void LiveCheck::transcription(Step next) {
  const LiveEnvironment now = setup_.environment();
  const auto named = now.find("QUORL_CHECK_VOICE");
  // Without the variable the user's preferred voice model is used. The name goes straight to the
  // service and isn't looked up in the fetched catalogue.
  const std::string voice = named != now.end() ? named->second : store().prefs().get().voiceModel;
  spoken(std::string(kSentence), [this, voice, next](std::string recording) {
    store().transport().transcribe(
        std::move(recording), "m4a", voice, CancellationToken(),
        [this, alive = alive_, voice, next](Result<std::string> heard) {
          if (!*alive) return;
          guarded([&] {
            const std::string& text = heard.value();
            // One telling word is enough, so differences in punctuation or small mishearings don't
            // fail the step.
            if (!localizedCaseInsensitiveContains(text, "tide")) {
              throw AppError("Unexpected transcription from " + voice + ": " + text);
            }
            setup_.print("Live transcription · " + voice + " · " + std::string(trimmedSpace(text)));
            next();
          })();
        });
  });
}

void LiveCheck::files(Step next) {
  openBlank();
  const std::string reader = model("QUORL_CHECK_MODEL", checkModel_);
  const std::string plain = model("QUORL_CHECK_PLAIN", "mistralai/mistral-nemo");
  setModels({reader, plain});
  attach("code.pdf", setup_.media.pdfPage("The harbor code is 7421."));
  attach("note.txt", "The gate code is 3308.");
  // Read before sending: the draft must already warn that the PDF goes through OCR, and no caution
  // may block the send.
  const std::vector<Caution> cautions = workspace().cautions().sendCautions();
  const bool blocked = std::ranges::any_of(cautions, &Caution::blocks);
  if (blocked || std::ranges::none_of(cautions, [](const Caution& c) { return c.id == "ocr"; })) {
    std::string texts;
    for (const Caution& caution : cautions) {
      if (!texts.empty()) texts += " ";
      texts += caution.text;
    }
    throw AppError("No warning of a PDF being read by OCR: " + texts);
  }
  sendAndWait("What are the harbor code and the gate code? Answer with just the two numbers.",
              [this, plain, next](const Message& first) {
                Workspace& frame = workspace();
                // Both replies hang under the same prompt, so they are found as children of the
                // parent of the one at the cursor.
                const std::vector<Message> replies =
                    frame.tree().get().children(first.parent).messages();
                const auto read = [](const Message& reply) {
                  return reply.state == RunState::complete && contains(reply.text, "7421") &&
                         contains(reply.text, "3308");
                };
                // The order follows the models set above. The first reply must carry no parsed
                // text and the second must carry some, which shows that the PDF was parsed for the
                // plain model alone.
                const bool passed = replies.size() == 2 && std::ranges::all_of(replies, read) &&
                                    !replies[0].info.parsed && replies[1].info.parsed;
                if (!passed) {
                  std::string entries;
                  for (const Message& reply : replies) {
                    if (!entries.empty()) entries += " | ";
                    entries += reply.model + " · " + reply.text + reply.error;
                  }
                  throw AppError("PDF or text file not read: " + entries);
                }
                setup_.print(liveFilesLine(replies));
                // The follow-up has to continue from the plain model's reply, the one with the
                // parsed text, and go to that model only.
                frame.navigation().showBranch(replies[1], true);
                setModels({plain});
                sendAndWait("Say the harbor code once more. Answer with just the number.",
                            [next](const Message& again) {
                              const std::optional<double> cost = costOf(again);
                              // The price tells whether the PDF was parsed again: a cost of 0.0004
                              // passes, while 0.001 or an unreported cost fails. Written as a
                              // negation, the test also refuses a cost that isn't a number.
                              if (!contains(again.text, "7421") || !cost || !(*cost < 0.001)) {
                                throw AppError("A PDF already read was read again, or forgotten: " +
                                               again.text);
                              }
                              next();
                            });
              });
}

void LiveCheck::recording(Step next) {
  openBlank();
  setModels({model("QUORL_CHECK_LISTENER", "google/gemini-2.5-flash-lite")});
  spoken(std::string(kSentence), [this, next](std::string said) {
    // Unlike transcription, this sends the speech as a chat attachment, so the chosen model has to
    // hear it itself.
    attach("said.m4a", said);
    sendAndWait("Write down exactly what is said in this recording.", [next](const Message& reply) {
      if (!localizedCaseInsensitiveContains(reply.text, "tide")) {
        throw AppError("Recording not heard: " + reply.text);
      }
      next();
    });
  });
}

void LiveCheck::pictures(Step next) {
  openBlank();
  setModels({model("QUORL_CHECK_PAINTER", "recraft/recraft-v4.1-flash-v2")});
  sendAndWait(
      "A small red square in the middle of a plain white background.",
      [this, next](const Message& first) {
        // The list must be tested for content before front() is used on the next line.
        const bool some = first.info.images && !first.info.images->empty();
        if (!some || !setup_.media.decodes(
                         AttachmentStore(store().library()).bytes(first.info.images->front()))) {
          throw AppError("No picture came back");
        }
        setModels({model("QUORL_CHECK_REPAINTER", "tencent/hy-image-v3.5-preview")});
        sendAndWait("Make the square blue.", [this, first, next](const Message& second) {
          const std::string& earlier = first.info.images->front();
          // The same entry coming back would mean that the first picture was returned unchanged.
          bool redrawn = second.info.images && !second.info.images->empty() &&
                         second.info.images->front() != earlier;
          if (redrawn) {
            Workspace& frame = workspace();
            const RequestBody request =
                ReplyRequest(store().library())
                    .request(second, frame.tree().get(), frame.catalog().catalogModel(second.model),
                             std::nullopt);
            // Checks what the second model was given: the last message must hold exactly one
            // image, and it must be the first picture. The test for an empty list comes first
            // because back() needs an element.
            redrawn = !request.messages.empty() && request.messages.back().images.size() == 1 &&
                      request.messages.back().images.front() ==
                          AttachmentStore(store().library()).imageURL(earlier);
          }
          if (!redrawn) throw AppError("A second picture wasn't made from the first");
          setup_.print(livePicturesLine(first, second));
          next();
        });
      });
}

} // namespace quorl
