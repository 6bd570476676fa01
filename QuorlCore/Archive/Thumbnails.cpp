/*
 * Serves scaled bitmaps of stored attachments, keeping them in a cache bounded by cost. A request
 * the cache can't answer at its revision becomes a load: the source's digest is read first, its
 * bytes only if the digest changed, then the picture is decoded in the background and reported on
 * the main queue to everyone waiting. The cache and the table of loads belong to the main queue,
 * so background steps post back before touching them. Loads hold the shared state weakly and end
 * silently once it is gone.
 */
#include "QuorlCore/Archive/Thumbnails.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace quorl {

namespace {

constexpr std::string_view unreadableImage = "Couldn’t read this image.";
// Caps the edge of filling requests. A 100 by 10000 picture filling 100 by 100 needs scale 1, so
// an edge of 10000, and gets 4096.
constexpr int longestFill = 4096;

// Rounds up so a picture is not short of its box: 33.5 points at scale 1.5 are 50.25, giving 51. A
// scale below 1 counts as 1.
int devicePixels(double points, double scale) {
  return static_cast<int>(std::ceil(points * std::max(scale, 1.0)));
}

struct PictureSource {
  std::string digest;
  // None when the caller's cached digest is still current.
  std::optional<std::string> bytes;
};

// None when the attachment no longer exists.
std::optional<PictureSource> readSource(Library& library, const std::string& id,
                                        const std::optional<std::string>& cachedDigest) {
  AttachmentStore store(library);
  auto digest = store.attachmentDigest(id);
  if (!digest) return std::nullopt;
  // An absent cached digest never equals a present one, so a first load goes on to read the bytes.
  if (cachedDigest == digest) return PictureSource{std::move(*digest), std::nullopt};
  return PictureSource{std::move(*digest), store.bytes(id)};
}

} // namespace

Thumbnails::Request Thumbnails::Request::edge(std::string id, double points, double scale,
                                              std::int64_t revision) {
  return Request{std::move(id), devicePixels(points, scale), std::nullopt, revision};
}

// For a filling request `pixels` holds the box's width rather than a longest edge.
Thumbnails::Request Thumbnails::Request::filling(std::string id, double width, double height,
                                                 double scale, std::int64_t revision) {
  return Request{std::move(id), devicePixels(width, scale), devicePixels(height, scale), revision};
}

// The revision is left out, so a request at a newer revision still finds the older entry and can
// reuse its picture when the digest matches. An edge request ends in 0: "a|200|0".
std::string Thumbnails::Request::key() const {
  return id + "|" + std::to_string(pixels) + "|" + std::to_string(fillHeight.value_or(0));
}

int Thumbnails::Request::longestEdge(const Images::Info& info) const {
  if (!fillHeight || info.width <= 0 || info.height <= 0) return pixels;
  // Orientations 5 to 8 turn the picture a quarter, so it shows with its sides exchanged.
  const bool turned = info.orientation >= 5 && info.orientation <= 8;
  const double shownWidth = turned ? info.height : info.width;
  const double shownHeight = turned ? info.width : info.height;
  // The larger ratio covers both sides of the box, and 1 prevents enlarging. A 4000 by 2000
  // picture with orientation 6 shows as 2000 by 4000; filling 500 by 500 gives max(0.25, 0.125),
  // so an edge of 1000, shown as 500 by 1000.
  const double scale = std::min(1.0, std::max(pixels / shownWidth, *fillHeight / shownHeight));
  const double edge = std::ceil(scale * std::max(info.width, info.height));
  return static_cast<int>(std::min<double>(edge, longestFill));
}

// ---- State shared with the work in flight ----------------------------------------------------

struct Thumbnails::State {
  struct Entry {
    Picture image;
    std::string digest;
    std::int64_t revision = 0;
  };
  // One connection of our own, opened on first use and kept; one read at a time.
  struct Reader {
    explicit Reader(std::filesystem::path file) : url(std::move(file)) {}
    std::filesystem::path url;
    std::mutex mutex;
    std::unique_ptr<Library> database;

    std::optional<PictureSource> read(const std::string& id,
                                      const std::optional<std::string>& cached) {
      std::lock_guard lock(mutex);
      // If opening throws, the pointer stays null and the next read tries to open again.
      if (!database) database = Library::openReadOnly(url);
      // One transaction covers both queries, so the digest and the bytes describe the same stored
      // attachment.
      return database->transaction([&] { return readSource(*database, id, cached); });
    }
  };

  State(Library& owner, Scheduler& queue) : library(owner), scheduler(queue) {
    if (owner.path()) reader = std::make_shared<Reader>(*owner.path());
  }

  // Borrowed, as is the scheduler: both must outlive this state, which a running background step
  // can hold briefly after its owner lets go.
  Library& library;
  Scheduler& scheduler;
  std::shared_ptr<Reader> reader;
  Cache<std::string, std::shared_ptr<Entry>> cache{costLimit};
  // Loads in flight by request key and revision, with everyone waiting for them.
  std::map<std::pair<std::string, std::int64_t>, std::vector<Completion>> loading;
  // Atomic because background decodes raise it while `decodeCount` reads it.
  std::atomic<std::int64_t> decodes = 0;
};

// Null stands for cancelled, unreadable, over the limits or failed alike; `settle` checks the
// token again to tell cancellation apart. The header is inspected first, so a picture over the
// limits is not decoded.
Thumbnails::Picture Thumbnails::decode(const Request& request, const std::string& bytes,
                                       const CancellationToken& cancel) {
  if (cancel.isCancelled()) return nullptr;
  const auto info = Images::inspect(bytes);
  if (!info || !info->withinLimits) return nullptr;
  const auto scaled = Images::thumbnail(bytes, request.longestEdge(*info), Images::Prescale::most);
  auto bitmap = scaled ? Images::bitmap(*scaled) : std::nullopt;
  if (!bitmap) return nullptr;
  return std::make_shared<const Images::Bitmap>(std::move(*bitmap));
}

Thumbnails::Thumbnails(Library& library, Scheduler& scheduler)
    : state_(std::make_shared<State>(library, scheduler)) {}

// Loads in flight don't keep the state alive, so once it is released their waiters are not called.
Thumbnails::~Thumbnails() = default;

std::int64_t Thumbnails::decodeCount() const {
  return state_->decodes.load();
}

Thumbnails::Picture Thumbnails::cached(const Request& request) const {
  const auto entry = state_->cache.find(request.key());
  // An entry of another revision is a miss here but stays cached, since its digest may still prove
  // current.
  if (!entry || (*entry)->revision != request.revision) return nullptr;
  return (*entry)->image;
}

void Thumbnails::image(const Request& request, std::function<void(Picture)> done,
                       CancellationToken cancel) {
  // On a hit `done` runs before this returns. On the other path the error text is dropped, so a
  // missing attachment and a failed load both arrive as null.
  if (Picture picture = cached(request)) {
    done(std::move(picture));
    return;
  }
  refreshedImage(
      request,
      [done = std::move(done)](Picture picture, const std::optional<std::string>&) {
        done(std::move(picture));
      },
      std::move(cancel));
}

// One load: the source read (with its retries), the decode, and the report to the waiters.
struct Thumbnails::Load : std::enable_shared_from_this<Load> {
  std::weak_ptr<State> state;
  std::shared_ptr<State::Reader> reader;
  Request request;
  CancellationToken cancel;
  // The entry under this key when the load began, whatever its revision; null if there was none.
  // Its digest is not changed after creation, so background steps may read it, while its revision
  // is written on the main queue.
  std::shared_ptr<State::Entry> entry;
  std::optional<double> since;
  std::optional<TracePlace> place;

  std::optional<std::string> cachedDigest() const {
    return entry ? std::optional<std::string>(entry->digest) : std::nullopt;
  }

  // On the main queue: every waiter hears the outcome once.
  void finish(const Picture& picture, const std::optional<std::string>& error, bool decoded) {
    auto alive = state.lock();
    if (!alive) return;
    PerformanceTrace::shared().event("thumbnail.load",
                                     {.place = [&] { return place; },
                                      .since = since,
                                      .values =
                                          [&] {
                                            return TraceValues{{"requestedPixels", request.pixels},
                                                               {"decoded", decoded ? 1 : 0}};
                                          },
                                      .related = request.id});
    const auto slot = std::make_pair(request.key(), request.revision);
    // The list is taken out and the slot erased before anyone is called, so a waiter asking for
    // the same picture again starts a new load instead of joining a finished one.
    auto waiters = std::move(alive->loading[slot]);
    alive->loading.erase(slot);
    for (auto& waiter : waiters) waiter(picture, error);
  }

  void report(Picture picture, std::optional<std::string> error, bool decoded) {
    auto alive = state.lock();
    if (!alive) return;
    // The callbacks hold the load's owning references between steps, so a load must be created by
    // `make_shared`.
    alive->scheduler.post([self = shared_from_this(), picture = std::move(picture),
                           error = std::move(error),
                           decoded] { self->finish(picture, error, decoded); });
  }

  // Off the main queue. Up to three reads: a busy or briefly locked database gets a quarter
  // second, then a second.
  void attempt(int tries) {
    auto alive = state.lock();
    if (!alive) return;
    if (cancel.isCancelled()) return report(nullptr, "Cancelled.", false);
    std::optional<PictureSource> source;
    try {
      source = reader->read(request.id, cachedDigest());
    } catch (const std::exception& error) {
      // Tries count from 0: failures at 0 and 1 pause and go again, and a failure at 2 is
      // reported. Any exception is retried, whatever its cause.
      if (tries >= 2) return report(nullptr, std::string(error.what()), false);
      const Duration pause =
          tries == 0 ? Duration(std::chrono::milliseconds(250)) : Duration(std::chrono::seconds(1));
      alive->scheduler.after(pause, [self = shared_from_this(), tries] {
        if (auto again = self->state.lock()) {
          again->scheduler.background([self, tries] { self->attempt(tries + 1); });
        }
      });
      return;
    }
    settle(std::move(source));
  }

  // Off the main queue: the answer to a source read, decoded when it brought new bytes.
  void settle(std::optional<PictureSource> source) {
    auto alive = state.lock();
    if (!alive) return;
    // The attachment is gone: its entry is dropped so the old picture is not served again, and
    // waiters get null without an error.
    if (!source) {
      alive->scheduler.post([self = shared_from_this()] {
        if (auto owner = self->state.lock()) owner->cache.erase(self->request.key());
        self->finish(nullptr, std::nullopt, false);
      });
      return;
    }
    if (entry && entry->digest == source->digest) {
      alive->scheduler.post([self = shared_from_this()] {
        // Moving the revision forward makes `cached` hit for this request next time, with no new
        // decode.
        self->entry->revision = self->request.revision;
        self->finish(self->entry->image, std::nullopt, false);
      });
      return;
    }
    Picture picture = source->bytes ? decode(request, *source->bytes, cancel) : nullptr;
    if (picture) alive->decodes.fetch_add(1);
    alive->scheduler.post([self = shared_from_this(), picture, digest = source->digest] {
      // Checked before the picture, as a cancelled decode also yields null and would otherwise be
      // reported as unreadable. A picture finished after cancellation is not cached.
      if (self->cancel.isCancelled()) return self->finish(nullptr, "Cancelled.", false);
      if (!picture) return self->finish(nullptr, std::string(unreadableImage), false);
      if (auto owner = self->state.lock()) {
        // The cost is the bitmap's size in memory: 1600 bytes per row and 300 rows count as
        // 480000.
        const std::size_t cost = picture->bytesPerRow() * static_cast<std::size_t>(picture->height);
        owner->cache.insert(
            self->request.key(),
            std::make_shared<State::Entry>(State::Entry{picture, digest, self->request.revision}),
            cost);
      }
      self->finish(picture, std::nullopt, true);
    });
  }
};

void Thumbnails::refreshedImage(const Request& request, Completion done, CancellationToken cancel) {
  auto& waiting = state_->loading[std::make_pair(request.key(), request.revision)];
  waiting.push_back(std::move(done));
  // The slot already had a waiter, so a load is in flight and its `finish` will answer this one
  // too.
  if (waiting.size() > 1) return;

  auto load = std::make_shared<Load>();
  load->state = state_;
  load->reader = state_->reader;
  load->request = request;
  load->cancel = std::move(cancel);
  load->entry = state_->cache.find(request.key()).value_or(nullptr);
  PerformanceTrace& trace = PerformanceTrace::shared();
  load->since = trace.start();
  if (load->since) load->place = trace.foregroundPlace();

  // The read happens here on the caller's queue, and only the decode goes to the background.
  if (!state_->reader) {
    // A library without a file has only the main queue's connection.
    std::optional<PictureSource> source;
    try {
      source = state_->library.transaction(
          [&] { return readSource(state_->library, request.id, load->cachedDigest()); });
    } catch (const std::exception& error) {
      // There are no retries on this path, and `done` hears the error before this call returns.
      return load->finish(nullptr, std::string(error.what()), false);
    }
    state_->scheduler.background([load, source] { load->settle(source); });
    return;
  }
  state_->scheduler.background([load] { load->attempt(0); });
}

} // namespace quorl
