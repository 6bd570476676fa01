/*
 * Queues searches one behind another and passes each a function that supplies the library reader.
 * The token in current_ links them: run and the destructor cancel it under the mutex, and a search
 * cancelled before its turn returns without touching the reader.
 */
#include "Quorl/Workspace/SearchWorker.hpp"

#include "QuorlCore/Store/Library.hpp"

#include <utility>

namespace quorl {

SearchWorker::SearchWorker(std::filesystem::path library) : path_(std::move(library)) {}

SearchWorker::~SearchWorker() {
  {
    std::lock_guard lock(mutex_);
    current_.cancel();
  }
  queue_.sync();
  queue_.post([this] { reader_.reset(); });
  queue_.sync();
}

void SearchWorker::run(CancellationToken token,
                       std::function<void(const std::function<Library&()>& reader)> work) {
  {
    std::lock_guard lock(mutex_);
    current_.cancel();
    current_ = token;
  }
  queue_.post([this, token = std::move(token), work = std::move(work)] {
    // A search a newer keystroke replaced before it began has nobody waiting for it.
    if (token.isCancelled()) return;
    CancellationScope scope(token);
    work([this]() -> Library& {
      // A failed open throws before the assignment, so reader_ stays empty and the next request
      // for it tries again.
      if (!reader_) reader_ = Library::openReadOnly(path_);
      return *reader_;
    });
  });
}

} // namespace quorl
