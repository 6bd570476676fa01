#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>

namespace quorl {

namespace {

bool sameBlocks(const std::shared_ptr<const MarkdownBlocks>& a,
                const std::shared_ptr<const MarkdownBlocks>& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

} // namespace

std::shared_ptr<StreamingMarkdown> StreamingMarkdown::create(Scheduler& scheduler) {
  return std::shared_ptr<StreamingMarkdown>(new StreamingMarkdown(scheduler));
}

void StreamingMarkdown::setBlocks(std::shared_ptr<const MarkdownBlocks> blocks) {
  const bool same = sameBlocks(blocks_, blocks);
  blocks_ = std::move(blocks);
  if (!same) changed.emit();
}

void StreamingMarkdown::follow(std::optional<std::string> text, MarkdownBlocks initially) {
  if (!text) {
    if (worker_) worker_->cancelled = true;
    worker_.reset();
    pending_.reset();
    if (blocks_) {
      blocks_.reset();
      changed.emit();
    }
    parsedSource_.reset();
    return;
  }
  if (!blocks_) {
    setBlocks(std::make_shared<const MarkdownBlocks>(std::move(initially)));
    parsedSource_ = std::move(text);
    return;
  }
  if (!worker_ && parsedSource_ == text) return;
  pending_ = std::move(text);
  if (!worker_) {
    worker_ = std::make_shared<Worker>();
    work(worker_);
  }
}

void StreamingMarkdown::work(const std::shared_ptr<Worker>& worker) {
  if (worker->cancelled) return;
  if (!pending_) {
    worker_.reset();
    return;
  }
  auto text = std::make_shared<const std::string>(std::move(*pending_));
  pending_.reset();
  std::shared_ptr<const MarkdownBlocks> current = blocks_;
  ++parseCount_;
  parsedBytes_ += text->size();
  // The background job holds this object and hands its result back through the main queue; a
  // cancelled worker drops the result there.
  scheduler_.background([self = shared_from_this(), worker, text, current] {
    auto fresh = std::make_shared<const MarkdownBlocks>(
        reparse(*text, current ? *current : MarkdownBlocks()));
    self->scheduler_.post([self, worker, text, fresh] {
      if (worker->cancelled) return;
      self->parsedSource_ = *text;
      self->apply(fresh);
      self->work(worker);
    });
  });
}

void StreamingMarkdown::apply(std::shared_ptr<const MarkdownBlocks> blocks) {
  if (blocks_ && blocks_->size() == blocks->size() && sameBlocks(blocks_, blocks)) {
    blocks_ = std::move(blocks);
    return;
  }
  blocks_ = std::move(blocks);
  changed.emit();
}

MarkdownBlocks reparse(std::string_view text, const MarkdownBlocks& previous) {
  MarkdownBlocks fresh = MarkdownDocument::parse(text);
  const std::size_t shared = std::min(fresh.size(), previous.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (previous[i] == fresh[i]) fresh[i] = previous[i];
  }
  return fresh;
}

std::shared_ptr<const MarkdownBlocks>
documentBlocks(std::string_view text, const StreamingMarkdown* reusing, PerformanceTrace& trace) {
  static Cache<std::string, std::shared_ptr<const MarkdownBlocks>> parsed(8'388'608);
  std::string key(text);
  if (auto hit = parsed.find(key)) return *hit;
  std::shared_ptr<const MarkdownBlocks> blocks;
  if (reusing && reusing->parsedSource() == text && reusing->blocks()) {
    blocks = reusing->blocks();
  } else {
    // A parse slow enough to notice is traced for diagnosis; timed only while recording.
    const std::optional<double> since = trace.start();
    blocks = std::make_shared<const MarkdownBlocks>(MarkdownDocument::parse(text));
    trace.recordSlow("markdown.parse", since, {}, [&] {
      return PerformanceTrace::Values{{"utf8Bytes", static_cast<double>(text.size())},
                                      {"blocks", static_cast<double>(blocks->size())}};
    });
  }
  const std::size_t cost = utf16Length(key);
  parsed.insert(std::move(key), blocks, cost);
  return blocks;
}

} // namespace quorl
