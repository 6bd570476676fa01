#pragma once

// The search behind the drawers that list chats: restarted at every change of the text, the
// drawer or the listed data, computed off the main thread for typed text, applied with the right
// row highlighted; opening the hit the user picks, and finding the next and previous match.
//
// Invariants kept here:
// - At most one search of a window is current: starting one cancels the one before, and a result
//   is applied only while the drawer and the text are still those it was computed for.
// - A keystroke costs the main thread only the snapshot; the lists in it are shared, not copied.

#include "Quorl/Workspace/SearchResults.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;

// How `runSearch` runs.
struct SearchOptions {
  // Off the main thread, applied when it ends.
  bool inBackground = false;
  // The highlighted hit stays highlighted where it survives.
  bool keepHighlight = false;
};

class DrawerSearch {
 public:
  DrawerSearch(Workspace& frame, WorkspaceStore& store);
  ~DrawerSearch() { cancel(); }

  // The text of the last find whose hit was opened; find next and previous reuse it.
  const Observable<std::string>& lastFind() const { return lastFind_; }
  // Find covers the whole tree instead of the reading path.
  const Observable<bool>& searchInTree() const { return searchInTree_; }
  // Sets where find looks and searches again in the background from the first row.
  void setSearchInTree(bool inTree);

  void runSearch(SearchOptions options = {});
  // Cancels the running background search; nothing of it is applied.
  void cancel() { task_.cancel(); }
  // What a search reads now.
  SearchInput snapshot() const;
  // Brings the hit up (in the window that shows its chat, if any) with its message revealed;
  // failures become the notice and give none.
  std::shared_ptr<Workspace> openSearchHit(const SearchHit& hit,
                                           const std::optional<Drawer>& drawer, std::string query);
  // Find next (false) and previous (true).
  void findAgain(bool backward);

 private:
  void apply(SearchResults results, const SearchInput& input, std::optional<double> since,
             bool keepHighlight);
  void fail(const std::string& error, const SearchInput& input);
  // A background result: applied while nothing newer replaced it.
  void arrive(const CancellationToken& token, std::optional<SearchResults> results,
              const std::string& error, const SearchInput& input, std::optional<double> since,
              bool keepHighlight);

  Workspace& frame_;
  WorkspaceStore& store_;
  CancellationToken task_;
  Observable<std::string> lastFind_;
  Observable<bool> searchInTree_{false};
  // The store's places as last shared with a search; dropped when they change.
  mutable std::shared_ptr<const std::map<std::string, Place>> places_;
  ScopedConnection placesWatch_;
};

} // namespace quorl
