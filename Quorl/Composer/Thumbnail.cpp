/*
 * Loads one small picture and keeps its state in step with the stored attachment. `show` and
 * `retry` end in `restart`, which resets the state and installs a new watch when the request
 * differs from the current one. The watch calls `refresh`, which asks the cache, and the answer
 * arrives in `loaded`, which sets the state. `generation_` ties each answer to the request it was
 * asked for.
 */
#include "Quorl/Composer/Thumbnail.hpp"

#include "Quorl/Composer/AttachmentWatch.hpp"

#include <utility>

namespace quorl {

struct Thumbnail::Life {
  Thumbnail* owner;
};

Thumbnails::Request Thumbnail::request(std::string id, std::optional<double> edge, double scale,
                                       std::int64_t revision) {
  if (edge) return Thumbnails::Request::edge(std::move(id), *edge, scale, revision);
  return Thumbnails::Request::filling(std::move(id), stripWidth, stripHeight, scale, revision);
}

std::optional<Thumbnail::Placeholder> Thumbnail::placeholder(Phase phase) {
  switch (phase) {
  case Phase::loading:
    return Placeholder{"photo", "Loading image"};
  case Phase::waiting:
    return Placeholder{"icloud.and.arrow.down", "Image waiting for download"};
  case Phase::failed:
    return Placeholder{"arrow.clockwise", "Retry loading image"};
  case Phase::ready:
    break;
  }
  return std::nullopt;
}

Thumbnail::Thumbnail(Library& library, Thumbnails& thumbnails, Scheduler& scheduler)
    : library_(library), thumbnails_(thumbnails), scheduler_(scheduler),
      life_(std::make_shared<Life>(Life{this})) {}

Thumbnail::~Thumbnail() = default;

void Thumbnail::show(std::string id, std::optional<double> edge, double scale) {
  if (id != id_) retries_ = 0;
  id_ = std::move(id);
  edge_ = edge;
  scale_ = scale;
  restart();
}

void Thumbnail::retry() {
  ++retries_;
  restart();
}

void Thumbnail::restart() {
  Thumbnails::Request next = request(id_, edge_, scale_, retries_);
  if (request_ == next) return;
  request_ = std::move(next);
  // An answer still under way carries the older number and is dropped in `loaded`, so
  // `refreshing_` can be cleared here without waiting for it.
  ++generation_;
  refreshing_ = false;
  again_ = false;
  state_.set(State{});
  watch_.reset();
  watch_ = std::make_unique<AttachmentWatch>(library_, scheduler_, id_, [this] { refresh(); });
}

void Thumbnail::refresh() {
  if (refreshing_) {
    again_ = true;
    return;
  }
  refreshing_ = true;
  const std::uint64_t generation = generation_;
  // The callback may outlive the thumbnail, so it holds a weak pointer: once the thumbnail is
  // destroyed `lock` gives null and `owner` is not touched.
  std::weak_ptr<Life> life = life_;
  thumbnails_.refreshedImage(
      *request_, [life, generation](Thumbnails::Picture picture, std::optional<std::string> error) {
        if (auto alive = life.lock()) alive->owner->loaded(generation, std::move(picture), error);
      });
}

void Thumbnail::loaded(std::uint64_t generation, Thumbnails::Picture picture,
                       const std::optional<std::string>& error) {
  if (generation != generation_) return;
  refreshing_ = false;
  if (picture) {
    state_.set(State{Phase::ready, std::move(picture)});
  } else {
    // No picture and no sentence: the attachment's bytes are not in the library yet.
    state_.set(State{error ? Phase::failed : Phase::waiting, nullptr});
  }
  // The flag is cleared before the call, so several changes during one refresh lead to a single
  // further one.
  if (std::exchange(again_, false)) refresh();
}

} // namespace quorl
