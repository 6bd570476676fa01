#pragma once

// One picture of an attachment drawn small: the request it asks the core's thumbnail cache for,
// what it shows while the picture loads, waits for its bytes or fails, and the loading itself,
// which follows the stored attachment so that a picture arriving later or changing is drawn again
// by itself.
//
// Invariants kept here:
// - The request is the drawn size in device pixels (points times the display scale, never below
//   1×) with the retry count as its revision; a new request starts over from `loading`.
// - Only the newest request's outcome is shown: an answer for an older request, or one that
//   arrives after the thumbnail is gone, changes nothing.
// - One refresh at a time: a change of the attachment while one runs asks again once it is done.

#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class AttachmentWatch;
class Library;
class Scheduler;

class Thumbnail {
 public:
  // A strip thumbnail's frame in points; the picture fills it, cropped.
  static constexpr double stripWidth = 72;
  static constexpr double stripHeight = 48;

  enum class Phase { loading, waiting, failed, ready };
  struct State {
    Phase phase = Phase::loading;
    Thumbnails::Picture picture;
    friend bool operator==(const State&, const State&) = default;
  };
  // What stands in for a picture that is not ready: a symbol and its accessible label, which is
  // also its tooltip.
  struct Placeholder {
    std::string_view symbol;
    std::string_view label;
    friend bool operator==(const Placeholder&, const Placeholder&) = default;
  };

  // A strip thumbnail without `edge`, else a picture at most `edge` points on its longer side.
  static Thumbnails::Request request(std::string id, std::optional<double> edge, double scale,
                                     std::int64_t revision);
  // None when the picture is ready.
  static std::optional<Placeholder> placeholder(Phase phase);

  Thumbnail(Library& library, Thumbnails& thumbnails, Scheduler& scheduler);
  ~Thumbnail();
  Thumbnail(const Thumbnail&) = delete;
  Thumbnail& operator=(const Thumbnail&) = delete;

  // Shows the picture at the size and scale; the same request again changes nothing.
  void show(std::string id, std::optional<double> edge, double scale);
  // The user's retry after a failure: a new revision, loaded again.
  void retry();

  const std::optional<Thumbnails::Request>& request() const { return request_; }
  std::int64_t retries() const { return retries_; }
  const Observable<State>& state() const { return state_; }

 private:
  struct Life;
  void restart();
  void refresh();
  void loaded(std::uint64_t generation, Thumbnails::Picture picture,
              const std::optional<std::string>& error);

  Library& library_;
  Thumbnails& thumbnails_;
  Scheduler& scheduler_;
  std::string id_;
  std::optional<double> edge_;
  double scale_ = 1;
  std::int64_t retries_ = 0;
  std::optional<Thumbnails::Request> request_;
  Observable<State> state_;
  std::unique_ptr<AttachmentWatch> watch_;
  std::uint64_t generation_ = 0;
  bool refreshing_ = false;
  bool again_ = false;
  std::shared_ptr<Life> life_;
};

} // namespace quorl
