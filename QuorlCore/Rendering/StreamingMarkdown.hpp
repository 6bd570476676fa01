#pragma once

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

using MarkdownBlocks = std::vector<MarkdownDocument::Block>;

// The blocks of one growing text, such as a streaming reply, re-parsed off the main queue
// whenever the text changes. Texts that arrive while a parse runs are coalesced into the newest;
// unchanged blocks keep their previous values (and identities); `changed` fires only when a block
// changed. Every member belongs to the main queue.
class StreamingMarkdown : public std::enable_shared_from_this<StreamingMarkdown> {
 public:
  // `scheduler` must outlive the object and its work.
  static std::shared_ptr<StreamingMarkdown> create(Scheduler& scheduler);

  // The current blocks, or null before the first text and after a stop.
  const std::shared_ptr<const MarkdownBlocks>& blocks() const { return blocks_; }
  // Stores `blocks`, notifying only when they differ block for block from the current ones.
  void setBlocks(std::shared_ptr<const MarkdownBlocks> blocks);
  // The text the current blocks were parsed from.
  const std::optional<std::string>& parsedSource() const { return parsedSource_; }

  // Hands over the newest text (nullopt stops following) and the blocks already shown for it.
  void follow(std::optional<std::string> text, MarkdownBlocks initially = {});

  // Whether a background parse is under way.
  bool isParsing() const { return worker_ != nullptr; }
  // Parses run so far and the bytes they read, for measuring the work a stream costs.
  std::size_t parseCount() const { return parseCount_; }
  std::size_t parsedBytes() const { return parsedBytes_; }

  Signal<> changed;

 private:
  struct Worker {
    bool cancelled = false;
  };

  explicit StreamingMarkdown(Scheduler& scheduler) : scheduler_(scheduler) {}
  void work(const std::shared_ptr<Worker>& worker);
  void apply(std::shared_ptr<const MarkdownBlocks> blocks);

  Scheduler& scheduler_;
  std::shared_ptr<const MarkdownBlocks> blocks_;
  std::optional<std::string> parsedSource_;
  std::optional<std::string> pending_;
  std::shared_ptr<Worker> worker_;
  std::size_t parseCount_ = 0;
  std::size_t parsedBytes_ = 0;
};

// Parses `text`, keeping the blocks of `previous` wherever the new block at the same position
// equals them, so their identities survive.
MarkdownBlocks reparse(std::string_view text, const MarkdownBlocks& previous);

// The blocks of a text through the process-wide document cache: a cached parse, else the blocks
// of `reusing` when it was parsed from exactly this text, else a fresh parse; the latter two are
// cached (by UTF-16 length, 8 MiB units in all). A fresh parse of 8 ms or more is recorded in
// `trace` as "markdown.parse" while it records. Called on the main queue, where the trace and any
// StreamingMarkdown passed belong; the cache itself is safe from any thread.
std::shared_ptr<const MarkdownBlocks>
documentBlocks(std::string_view text, const StreamingMarkdown* reusing = nullptr,
               PerformanceTrace& trace = PerformanceTrace::shared());

} // namespace quorl
