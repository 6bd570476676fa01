#include "QuorlCore/Runs/ToolRounds.hpp"

#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Runs/StreamedToolCalls.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

namespace {

using Ticket = std::optional<std::string>;

constexpr std::string_view unavailable = "Tool unavailable for this reply.";
constexpr std::string_view invalidArguments = "Invalid arguments. Send a JSON object.";

bool isObject(const std::string& text) {
  try {
    return parseJSON(text).object() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// One reply's pass through its rounds. Each step runs on the main queue; the object lives as long
// as a stream or a call still holds it.
class Rounds : public std::enable_shared_from_this<Rounds> {
 public:
  Rounds(LiveReply& live, Transport& service, LiveReply::ImageURL imageURL,
         LiveReply::StoreImage storeImage, Transport::Done<Ticket> done)
      : live_(live.weak_from_this()), service_(service), tools_(live.run().registry),
        imageURL_(std::move(imageURL)), storeImage_(std::move(storeImage)), done_(std::move(done)),
        body_(live.run().body) {}

  void start() {
    auto live = reply();
    if (!live) return;
    auto& rounds = live->answer().info.toolRounds;
    // A reply offered tools keeps its (maybe empty) list of rounds.
    if (!rounds) rounds.emplace();
    if (!rounds->empty()) {
      completeStep(0, 0);
      return;
    }
    streamRound();
  }

 private:
  // The live reply, or none once it is gone or its run was cancelled: then nothing goes on.
  std::shared_ptr<LiveReply> reply() const {
    auto live = live_.lock();
    if (!live || live->cancelled()) return nullptr;
    return live;
  }

  void streamRound() {
    auto live = reply();
    if (!live) return;
    calls_ = StreamedToolCalls();
    auto self = shared_from_this();
    live->stream(
        body_, service_,
        [self](const std::vector<StreamedToolCalls::Fragment>& fragments) {
          self->calls_.append(fragments);
        },
        [self](Result<void> result) { self->streamed(std::move(result)); });
  }

  void streamed(Result<void> result) {
    auto live = reply();
    if (!live) return;
    if (!result.ok()) {
      fail(result.error());
      return;
    }
    std::vector<ToolStep> steps;
    try {
      for (const ToolCall& call : calls_.finish(live->answer().info.finish, round_)) {
        steps.push_back(step(*live, call));
      }
      if (steps.empty()) {
        succeed(std::nullopt);
        return;
      }
      recordRound(*live, std::move(steps));
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    completeStep(round_, 0);
  }

  // A new step for a call: its tool, or the result that answers it without a request.
  ToolStep step(const LiveReply& live, const ToolCall& call) const {
    ToolStep step;
    step.call = call;
    const auto& tools = live.run().body.tools;
    auto tool = std::find_if(tools.begin(), tools.end(), [&](const OfferedTool& offered) {
      return offered.alias == call.function.name;
    });
    if (tool == tools.end()) {
      step.label = call.function.name;
      step.result = std::string(unavailable);
      return step;
    }
    step.toolID = tool->id();
    step.binding = tool->binding;
    step.label = tools_->label(*tool);
    if (!isObject(call.function.arguments)) step.result = std::string(invalidArguments);
    return step;
  }

  // Moves what the round streamed from the reply into a new round, and writes it.
  static void recordRound(LiveReply& live, std::vector<ToolStep> steps) {
    Message& answer = live.answer();
    MessageInfo& info = answer.info;
    ToolRound round{.text = std::exchange(answer.text, {}),
                    .reasoning = std::exchange(info.reasoning, std::nullopt),
                    .details = std::exchange(info.details, std::nullopt),
                    .annotations = std::exchange(info.parsed, std::nullopt),
                    .reasoningContentField =
                        std::exchange(info.reasoningContentField, std::nullopt),
                    .calls = std::move(steps),
                    .remoteID = std::exchange(info.remoteID, std::nullopt),
                    .usage = std::exchange(info.roundUsage, std::nullopt)};
    info.finish.reset();
    info.toolRounds->push_back(std::move(round));
    info.totalToolUsage();
    live.commit();
  }

  // Completes the steps of round `k` from `i` on, in order; then adds the round to the request.
  void completeStep(std::size_t k, std::size_t i) {
    auto live = reply();
    if (!live) return;
    auto& steps = (*live->answer().info.toolRounds)[k].calls;
    if (i == steps.size()) {
      roundDone(*live, k);
      return;
    }
    ToolStep& step = steps[i];
    if (step.result) {
      completeStep(k, i + 1);
      return;
    }
    if (step.dispatched) {
      // The request went out but its outcome was never recorded: running it again could repeat
      // what the tool did.
      step.result = std::string(ToolStep::unknownOutcome);
      writeThen(*live, k, i + 1);
      return;
    }
    const auto& tools = live->run().body.tools;
    auto tool = std::find_if(tools.begin(), tools.end(), [&](const OfferedTool& offered) {
      return step.toolID && offered.id() == *step.toolID && offered.binding == step.binding;
    });
    if (tool == tools.end()) {
      step.result = std::string(unavailable);
      writeThen(*live, k, i + 1);
      return;
    }
    std::string ticket = std::to_string(k) + "/" + step.call.id;
    if (!tools_->trusts(*tool) && live->run().approved != ticket) {
      // The remaining steps of the round wait with this one.
      live->answer().state = RunState::awaitingTool;
      try {
        live->commit();
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      succeed(std::move(ticket));
      return;
    }
    run(*live, k, i, *tool);
  }

  void writeThen(LiveReply& live, std::size_t k, std::size_t next) {
    try {
      live.commit();
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    completeStep(k, next);
  }

  static ToolStep& stepAt(LiveReply& live, std::size_t k, std::size_t i) {
    return (*live.answer().info.toolRounds)[k].calls[i];
  }

  void run(LiveReply& live, std::size_t k, std::size_t i, const OfferedTool& tool) {
    auto self = shared_from_this();
    auto onDispatch = [self, k, i] {
      auto current = self->reply();
      if (!current) throw mcpCancellation();
      ToolStep& step = stepAt(*current, k, i);
      step.dispatched = true;
      try {
        current->commit();
      } catch (...) {
        // Unwritten, the mark would be lost: the request must not leave without it.
        step.dispatched = false;
        throw;
      }
    };
    // The call carries the reply's token: a stopped reply cancels the call under way.
    tools_->call(tool, stepAt(live, k, i).call.function.arguments, live.run().chat,
                 std::move(onDispatch), live.cancellation(),
                 [self, k, i](Result<MCPResult> result) { self->called(k, i, std::move(result)); });
  }

  void called(std::size_t k, std::size_t i, Result<MCPResult> result) {
    auto live = reply();
    if (!live) return;
    ToolStep& step = stepAt(*live, k, i);
    if (!result.ok()) {
      failCall(*live, step, result.error());
      return;
    }
    MCPResult value = std::move(result).value();
    std::vector<std::string> images;
    try {
      for (const auto& picture : value.images) images.push_back(storeImage_(picture));
    } catch (...) {
      failCall(*live, step, std::current_exception());
      return;
    }
    if (images.empty()) {
      step.images.reset();
    } else {
      step.images = std::move(images);
    }
    step.result = std::move(value.text);
    writeThen(*live, k, i + 1);
  }

  // A call that failed before its request left fails the reply as it is; after, the tool may have
  // acted, and the user is told so.
  void failCall(LiveReply& live, ToolStep& step, std::exception_ptr error) {
    if (!step.dispatched) {
      fail(std::move(error));
      return;
    }
    step.result = std::string(ToolStep::unknownOutcome);
    std::string message = step.label + " · " + errorText(error) + " " + *step.result;
    try {
      live.commit();
    } catch (...) {
      // The queue holds the reply and says so; the sentence the user needs is the tool's.
    }
    fail(std::make_exception_ptr(AppError(std::move(message))));
  }

  void roundDone(LiveReply& live, std::size_t k) {
    const auto& rounds = *live.answer().info.toolRounds;
    try {
      append(rounds[k], body_.messages, live.run().acceptsToolImages,
             [&](const std::string& picture, std::size_t, WireMessage& message) {
               message.images.push_back(imageURL_(picture));
             });
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    round_ = k + 1;
    if (round_ < rounds.size()) {
      completeStep(round_, 0);
    } else {
      streamRound();
    }
  }

  void succeed(Ticket ticket) {
    if (auto done = std::exchange(done_, nullptr)) done(std::move(ticket));
  }
  void fail(std::exception_ptr error) {
    if (auto done = std::exchange(done_, nullptr)) done(Result<Ticket>::failure(std::move(error)));
  }

  std::weak_ptr<LiveReply> live_;
  Transport& service_;
  std::shared_ptr<ReplyTools> tools_;
  LiveReply::ImageURL imageURL_;
  LiveReply::StoreImage storeImage_;
  Transport::Done<Ticket> done_;
  // The request as the rounds grow it; the run's own body stays as it was prepared.
  RequestBody body_;
  // The round under way: the number of rounds before it.
  std::size_t round_ = 0;
  StreamedToolCalls calls_;
};

} // namespace

void generateWithTools(LiveReply& live, Transport& service, const LiveReply::ImageURL& imageURL,
                       const LiveReply::StoreImage& storeImage,
                       Transport::Done<std::optional<std::string>> done) {
  std::make_shared<Rounds>(live, service, imageURL, storeImage, std::move(done))->start();
}

} // namespace quorl
