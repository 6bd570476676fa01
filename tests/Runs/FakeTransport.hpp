#pragma once

#include "QuorlCore/Providers/Transport.hpp"

#include <memory>
#include <vector>

namespace quorl::testing {

// A chat service whose streams the test drives by hand: it hands chunks and endings over on the
// main queue, and, as a real service does, says nothing more once a stream's token is cancelled.
class FakeTransport final : public Transport {
 public:
  struct Stream {
    RequestBody body;
    Receive receive;
    CancellationToken cancel;
    Done<void> done;
    bool ended = false;
  };

  explicit FakeTransport(Scheduler& scheduler) : Transport(scheduler) {}

  bool ready() const override { return isReady; }
  void catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override {
    finish(std::move(cancel), std::move(done),
           Result<std::vector<CatalogModel>>(std::vector<CatalogModel>{}));
  }
  void events(RequestBody body, Receive receive, CancellationToken cancel,
              Done<void> done) override {
    streams.push_back(std::make_shared<Stream>(
        Stream{std::move(body), std::move(receive), std::move(cancel), std::move(done)}));
  }
  void draw(RequestBody body, CancellationToken cancel, Done<Drawn> done) override {
    drawn.push_back(body);
    finish(std::move(cancel), std::move(done), drawing);
  }

  // Streams not yet ended, oldest first.
  std::vector<std::shared_ptr<Stream>> open() const {
    std::vector<std::shared_ptr<Stream>> result;
    for (const auto& stream : streams) {
      if (!stream->ended && !stream->cancel.isCancelled()) result.push_back(stream);
    }
    return result;
  }

  static StreamChunk text(std::string content, std::optional<std::string> finish = {}) {
    StreamChunk chunk;
    StreamChunk::Choice choice;
    choice.delta = StreamChunk::Choice::Delta{};
    choice.delta->content = std::move(content);
    choice.finish_reason = std::move(finish);
    chunk.choices = std::vector<StreamChunk::Choice>{choice};
    return chunk;
  }

  void send(Stream& stream, const StreamChunk& chunk) {
    if (!stream.cancel.isCancelled() && !stream.ended) stream.receive(chunk);
  }
  void end(Stream& stream, Result<void> result = {}) {
    if (stream.ended) return;
    stream.ended = true;
    finish(stream.cancel, stream.done, std::move(result));
  }

  void spent(std::string generation, CancellationToken cancel,
             Done<std::optional<Usage>> done) override {
    asked.push_back(std::move(generation));
    finish(std::move(cancel), std::move(done), Result<std::optional<Usage>>(charge));
  }

  // Whether the service has what it needs to be asked (a key).
  bool isReady = true;
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<RequestBody> drawn;
  Result<Drawn> drawing = Drawn{};
  // The generations asked about, and what the service tells of each.
  std::vector<std::string> asked;
  std::optional<Usage> charge;
};

} // namespace quorl::testing
