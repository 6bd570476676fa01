#pragma once

// Small decoded pictures of stored attachments for the views, cached by decoded size.
//
// Invariants kept here:
// - The main queue never waits on the database or a decoder: attachment bytes are read on a
//   read-only connection of the cache's own (one reader at a time), and decoding runs on the
//   scheduler's background work. Only a library without a file is read on the main queue.
// - A cached picture is re-validated by the digest of the attachment's present bytes, never by
//   decoding: bytes are read only when the digest changed or nothing is cached, and decoded only
//   then. Identical requests in flight share one load.
// - Decoding produces only the pixels the view needs: the loader shrinks while it decodes, and a
//   fill request never asks for more than the stored picture or 4096 pixels.
// - The cache, its entries and every completion belong to the main queue; work still running
//   when the cache is destroyed reports to nobody.

#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Library;

class Thumbnails {
 public:
  struct Request {
    std::string id;
    // The edge in device pixels, or the box's width when filling.
    int pixels = 0;
    // The box's height when the picture must fill a box.
    std::optional<int> fillHeight;
    // The caller's freshness stamp: a cached picture counts only for the same revision.
    std::int64_t revision = 0;

    // Points times the display scale (never below 1), rounded up.
    static Request edge(std::string id, double points, double scale, std::int64_t revision);
    static Request filling(std::string id, double width, double height, double scale,
                           std::int64_t revision);
    // One cache slot serves every revision of the same picture and size.
    std::string key() const;
    // The long edge to decode to for a picture with this header.
    int longestEdge(const Images::Info& info) const;
    friend bool operator==(const Request&, const Request&) = default;
  };

  using Picture = std::shared_ptr<const Images::Bitmap>;
  // The picture, or none with the sentence of what went wrong (none without one when the
  // attachment no longer exists).
  using Completion = std::function<void(Picture, std::optional<std::string> error)>;

  // 48 MiB of decoded pixels.
  static constexpr std::size_t costLimit = 48 * 1024 * 1024;

  Thumbnails(Library& library, Scheduler& scheduler);
  ~Thumbnails();
  Thumbnails(const Thumbnails&) = delete;
  Thumbnails& operator=(const Thumbnails&) = delete;

  // The cached picture when it was made or validated for this revision.
  Picture cached(const Request& request) const;
  // The cached picture at once, else a load; errors give none. `done` runs on the main queue.
  void image(const Request& request, std::function<void(Picture)> done,
             CancellationToken cancel = {});
  // Always asks the library whether the stored bytes changed.
  void refreshedImage(const Request& request, Completion done, CancellationToken cancel = {});

  // Decodes `bytes` to the request's size, upright; none when they are no readable picture or the
  // token was cancelled. Any thread.
  static Picture decode(const Request& request, const std::string& bytes,
                        const CancellationToken& cancel = {});

  // Pictures decoded so far.
  std::int64_t decodeCount() const;

 private:
  struct State;
  struct Load;
  std::shared_ptr<State> state_;
};

} // namespace quorl
