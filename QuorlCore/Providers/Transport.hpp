#pragma once

// The one interface every source of replies serves: a service's readiness, its catalogue, the
// chat stream, transcription, pictures and late costs.
//
// Every operation is asynchronous: it returns at once and reports through callbacks that run on
// the main queue of the scheduler the service was made with. An operation reports exactly once
// through `done`, unless its token is cancelled first: from then on none of its callbacks run, so
// a caller that gave up never hears back. The stream's `receive` runs once per chunk, in order,
// one at a time, always before its `done`.

#include "QuorlCore/Model/Usage.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// The outcome of an asynchronous operation: its value or the error it failed with.
template <class T> class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  // The value; throws the error of a failed operation.
  T& value() & {
    rethrowFailure();
    return std::get<0>(state_);
  }
  const T& value() const& {
    rethrowFailure();
    return std::get<0>(state_);
  }
  T&& value() && {
    rethrowFailure();
    return std::get<0>(std::move(state_));
  }
  // Null for a success.
  std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(state_); }

 private:
  explicit Result(std::exception_ptr error) : state_(std::in_place_index<1>, std::move(error)) {}
  void rethrowFailure() const {
    if (!ok()) std::rethrow_exception(std::get<1>(state_));
  }

  std::variant<T, std::exception_ptr> state_;
};

template <> class Result<void> {
 public:
  Result() = default;
  static Result failure(std::exception_ptr error) {
    Result result;
    result.error_ = std::move(error);
    return result;
  }

  bool ok() const { return !error_; }
  void value() const {
    if (error_) std::rethrow_exception(error_);
  }
  std::exception_ptr error() const { return error_; }

 private:
  std::exception_ptr error_;
};

// Pictures a service drew, in the order of its answer, with the usage it reported.
struct Drawn {
  std::vector<std::string> pictures;
  std::optional<Usage> usage;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

class Transport {
 public:
  template <class T> using Done = std::function<void(Result<T>)>;
  using Receive = std::function<void(const StreamChunk&)>;

  explicit Transport(Scheduler& scheduler) : scheduler_(scheduler) {}
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Whether the service can be asked now (for one that needs a key: whether it has one).
  virtual bool ready() const = 0;
  // The models the service offers.
  virtual void catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) = 0;
  // Streams one chat completion: `receive` gets each decoded chunk; `done` succeeds when the
  // stream finished properly.
  virtual void events(RequestBody body, Receive receive, CancellationToken cancel,
                      Done<void> done) = 0;
  // The models that turn audio into text. By default none.
  virtual void transcribers(CancellationToken cancel, Done<std::vector<CatalogModel>> done);
  // The text heard in `audio`, whose container `format` names. By default "This connection
  // can't transcribe".
  virtual void transcribe(std::string audio, std::string format, std::string model,
                          CancellationToken cancel, Done<std::string> done);
  // Pictures for a request to a drawing model. By default "This connection can't generate
  // images".
  virtual void draw(RequestBody body, CancellationToken cancel, Done<Drawn> done);
  // The usage and cost of a finished generation, once the service knows it. By default none.
  virtual void spent(std::string generation, CancellationToken cancel,
                     Done<std::optional<Usage>> done);

  // The JSON bytes of a request body. With tools offered, every object's keys are sorted, so the
  // tool definitions (and with them the provider's prompt cache) stay byte-stable between sends.
  static std::string wire(const RequestBody& body);

 protected:
  Scheduler& scheduler() const { return scheduler_; }

  // Hands `result` to `done` on the main queue, unless the caller has cancelled by then.
  template <class T> void finish(CancellationToken cancel, Done<T> done, Result<T> result) {
    scheduler_.post(
        [cancel = std::move(cancel), done = std::move(done), result = std::move(result)]() mutable {
          if (!cancel.isCancelled()) done(std::move(result));
        });
  }

 private:
  Scheduler& scheduler_;
};

} // namespace quorl
