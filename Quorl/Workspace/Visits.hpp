#pragma once

// The tab's back and forward history: one entry per chat left, filled in only when the chat is
// left; an absent entry stands for a discarded blank chat. The entry at `index()` belongs to the
// open chat.

#include "Quorl/Workspace/Transcript.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;

// One back and forward history entry: the chat as it was left.
struct Visit {
  ChatEditor editor;
  TranscriptRequest::Destination position = TranscriptRequest::End{};
  bool inTrash = false;
  friend bool operator==(const Visit&, const Visit&) = default;
};

class Visits {
 public:
  Visits(Workspace& frame, WorkspaceStore& store);

  const Published<std::vector<std::optional<Visit>>>& entries() const { return entries_; }
  const Observable<std::size_t>& index() const { return index_; }

  std::optional<std::size_t> nextVisit(int step) const;
  ChatDestination::Resolved openingForVisit(std::size_t index);
  // The back (−1) or forward (+1) command; a failure becomes the notice.
  void stepVisit(int step);
  // Files the chat left (none for a discarded blank chat) at the current entry, then moves to
  // `historyIndex`, or else past a new empty entry unless the chat left was blank.
  void recordLeaving(std::optional<Visit> leaving, std::optional<std::size_t> historyIndex,
                     bool wasBlank);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  Published<std::vector<std::optional<Visit>>> entries_;
  Observable<std::size_t> index_{0};
};

} // namespace quorl
