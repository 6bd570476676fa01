// Running, applying and opening drawer searches, and find next and previous.

#include "Quorl/Workspace/DrawerSearch.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SearchWorker.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// Fills the picker with the rows of a chat list or find drawer and opens the hit that is chosen.
// runSearch snapshots what a search reads, then computes it in place or hands it to the store's
// worker, whose outcome is posted back to arrive. Both ways end in apply, which stores the rows
// and settles the highlight, or in fail, which empties them and shows a notice. The calls share
// the window's picker state, the current task's token and a copy of the places that a store signal
// drops.
DrawerSearch::DrawerSearch(Workspace& frame, WorkspaceStore& store)
    : frame_(frame), store_(store),
      placesWatch_(store.places().changed.connect([this](const auto&) { places_.reset(); })) {}

void DrawerSearch::setSearchInTree(bool inTree) {
  // Set before the search starts, because snapshot() reads the flag.
  searchInTree_.set(inTree);
  runSearch({.inBackground = true});
}

// Gathers values and shared constant data, so a search on the worker does not read the window
// while the main thread changes it.
SearchInput DrawerSearch::snapshot() const {
  if (!places_) {
    places_ = std::make_shared<const std::map<std::string, Place>>(store_.places().get());
  }
  const ChatEditor& editor = frame_.editor().get();
  SearchInput input{.query = frame_.picker().query().get(),
                    .drawer = frame_.drawer().get(),
                    .chats = store_.chats().get(),
                    .places = places_,
                    .chat = editor.chat,
                    .cursor = editor.cursor,
                    .searchInTree = searchInTree_.get()};
  // Only find reads the open chat's messages.
  if (input.drawer && input.drawer->kind == Drawer::Kind::find) {
    // A copy of the tree: messages added to the open chat later do not reach a search already
    // running.
    input.tree = std::make_shared<const Tree>(frame_.tree().get());
    input.remembered = frame_.branches().get().children;
  }
  return input;
}

void DrawerSearch::runSearch(SearchOptions options) {
  task_.cancel();
  frame_.drawers().cancelPreview();
  PickerState& picker = frame_.picker();
  // The old rows stay up until the new result arrives, but the count of matches off the path
  // belongs to the former search and goes at once.
  if (picker.search().get().offPathMatches != 0) {
    SearchResults cleared = picker.search().get();
    cleared.offPathMatches = 0;
    picker.setSearch(std::move(cleared));
  }
  SearchInput input = snapshot();
  const std::optional<double> since = PerformanceTrace::shared().start();

  // Without a worker a background request falls through to the search in place below.
  SearchWorker* worker = options.inBackground ? store_.searchWorker() : nullptr;
  if (worker) {
    CancellationToken token;
    task_ = token;
    // The window may close while the worker runs, so the job holds it weakly and gives up if it is
    // gone.
    std::weak_ptr<Workspace> weak = frame_.weak_from_this();
    Scheduler& main = store_.scheduler();
    const bool keep = options.keepHighlight;
    worker->run(token, [weak, token, &main, input = std::move(input), since,
                        keep](const std::function<Library&()>& reader) mutable {
      // Left empty when the search throws; arrive takes that as the sign to show the error text
      // instead.
      std::optional<SearchResults> results;
      std::string error;
      try {
        results = SearchResults::search(input, reader());
      } catch (const std::exception& e) {
        // An interrupted statement fails with SQLite's own text: nobody waits for it.
        if (token.isCancelled()) return;
        error = e.what();
      }
      // Back to the scheduler's queue, since the picker and the drawer are changed there and not
      // on the worker.
      main.post([weak, token, results = std::move(results), error = std::move(error),
                 input = std::move(input), since, keep]() mutable {
        const auto workspace = weak.lock();
        if (!workspace) return;
        workspace->search().arrive(token, std::move(results), error, input, since, keep);
      });
    });
    return;
  }
  try {
    // Computed before runSearch returns: findAgain and Drawers::restorePickerOrigin read the rows
    // right after the call.
    SearchResults results = SearchResults::search(input, store_.library());
    apply(std::move(results), input, since, options.keepHighlight);
  } catch (const std::exception& e) {
    fail(e.what(), input);
  }
}

void DrawerSearch::arrive(const CancellationToken& token, std::optional<SearchResults> results,
                          const std::string& error, const SearchInput& input,
                          std::optional<double> since, bool keepHighlight) {
  // Checked again here, because a newer search may have started between the worker's post and this
  // call.
  if (token.isCancelled()) return;
  if (!results) {
    fail(error, input);
    return;
  }
  // Late: the drawer or the text moved on while the search ran.
  if (frame_.drawer().get() != input.drawer || frame_.picker().query().get() != input.query) return;
  apply(std::move(*results), input, since, keepHighlight);
}

void DrawerSearch::apply(SearchResults results, const SearchInput& input,
                         std::optional<double> since, bool keepHighlight) {
  // Counted now, because the results are moved into the picker further down.
  const std::size_t rowCount = results.rows.size();
  PerformanceTrace::shared().event(
      "search", {.place = [&] { return std::optional<PerformanceTrace::Place>(frame_.surface()); },
                 .since = since,
                 .values =
                     [&] {
                       return PerformanceTrace::Values{
                           {"queryBytes", static_cast<double>(input.query.size())},
                           {"results", static_cast<double>(rowCount)}};
                     }});
  PickerState& picker = frame_.picker();
  // Read before setSearch replaces the rows; afterwards the row number would point at a different
  // hit.
  const std::optional<SearchHit> remembered =
      keepHighlight ? picker.selectedSearchRow() : std::nullopt;
  picker.setSearch(std::move(results));
  const SearchResults& shown = picker.search().get();

  const Drawer::Kind kind = input.drawer ? input.drawer->kind : Drawer::Kind::chats;
  if (input.drawer && input.drawer->isChatList()) {
    store_.refreshSummaries();
    // Ticks survive only for chats still in the rows: with A and B ticked and the new rows showing
    // B and C, B alone stays ticked.
    if (!picker.searchSelections().get().empty()) {
      std::set<std::string> kept;
      for (const SearchRow& row : shown.rows) {
        if (picker.searchSelections().get().contains(row.first.chat)) kept.insert(row.first.chat);
      }
      picker.setSearchSelections(std::move(kept));
    }
  }
  // With no text the chats drawer highlights the open chat, or row 0 if it is not listed, and
  // shows no preview. This comes before the kept highlight, so keepHighlight has no effect here.
  if (kind == Drawer::Kind::chats && input.drawer && input.query.empty()) {
    const std::string& open = frame_.editor().get().chat.id;
    const auto found = std::ranges::find_if(
        shown.rows, [&](const SearchRow& row) { return row.first.chat == open; });
    picker.setRow(found == shown.rows.end() ? 0 : static_cast<int>(found - shown.rows.begin()));
    picker.setPreview(std::nullopt);
    return;
  }
  if (remembered) {
    // The hit may have moved to another row or passage. Its row is followed, and the chat's match
    // index is set to the new passage, or erased when position gives none.
    if (const auto position = shown.position(*remembered)) {
      picker.setRow(static_cast<int>(position->first));
      std::map<std::string, int> matches = picker.matchIndex().get();
      if (position->second) {
        matches[remembered->chat] = static_cast<int>(*position->second);
      } else {
        matches.erase(remembered->chat);
      }
      picker.setMatchIndex(std::move(matches));
      frame_.drawers().loadDrawerPreview();
      return;
    }
  }
  // Kept at 0 for an empty list so that clamp gets a valid range. With 3 rows left and row 5
  // highlighted before, last is 2 and the highlight lands on 2.
  const int last = std::max(0, static_cast<int>(shown.rows.size()) - 1);
  picker.setRow(keepHighlight ? std::clamp(picker.row().get(), 0, last) : 0);
  frame_.drawers().loadDrawerPreview();
}

// Stores an empty result under the failed query, so rows of an earlier search do not stay up
// beside the notice.
void DrawerSearch::fail(const std::string& error, const SearchInput& input) {
  frame_.picker().setSearch(SearchResults{.query = input.query});
  frame_.picker().setPreview(std::nullopt);
  frame_.showNotice(error);
}

std::shared_ptr<Workspace> DrawerSearch::openSearchHit(const SearchHit& hit,
                                                       const std::optional<Drawer>& drawer,
                                                       std::string query) {
  static const std::string gone = "That chat is no longer in this list";
  try {
    // Read from the library again, since the row may be older than a deletion or a move to the
    // trash.
    const std::optional<Chat> chat = ChatStore(store_.library()).chat(hit.chat);
    if (!chat) {
      frame_.showNotice(gone);
      return nullptr;
    }
    if (drawer && drawer->isChatList()) {
      const bool trashed = frame_.chatInTrash(chat->id);
      // The trash lists trashed chats; the other lists want the chat out of the trash, and
      // favorites also want it pinned.
      const bool listed =
          drawer->kind == Drawer::Kind::trash
              ? trashed
              : !trashed && (drawer->kind != Drawer::Kind::favoriteChats || chat->pin.has_value());
      if (!listed) {
        frame_.showNotice(gone);
        return nullptr;
      }
    }
    std::shared_ptr<Workspace> shown;
    if (chat->id == frame_.editor().get().chat.id) {
      frame_.drawers().closeDrawer();
      shown = frame_.shared_from_this();
    } else {
      shown = frame_.opening().showChat(*chat);
      if (!shown) return nullptr;
      if (shown.get() != &frame_) shown->drawers().closeDrawer();
    }
    if (hit.message) {
      const Message* found = shown->tree().get().find(*hit.message);
      if (!found) {
        frame_.showNotice("That message is no longer in this chat");
        return nullptr;
      }
      // Copied, because found points into the workspace's tree and the calls below act on that
      // workspace.
      const Message message = *found;
      if (message.role == Role::user) {
        std::set<std::string> expanded = shown->expandedPrompts().get();
        // Expanded before reveal, so the matched text of a long prompt is not folded away when it
        // is brought up.
        expanded.insert(message.id);
        shown->setExpandedPrompts(std::move(expanded));
      }
      shown->navigation().reveal(message, hit.matchedText, std::nullopt);
      // The cursor tells whether reveal reached the message; if it did not, no workspace is
      // returned and the find text is not remembered.
      if (shown->editor().get().cursor != message.id) return nullptr;
    }
    if (drawer && drawer->kind == Drawer::Kind::find) lastFind_.set(query);
    return shown;
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return nullptr;
  }
}

void DrawerSearch::findAgain(bool backward) {
  frame_.drawers().openDrawer(Drawer{.kind = Drawer::Kind::find});
  // Without an earlier find the empty find drawer stays open for typing.
  if (lastFind_.get().empty()) return;
  PickerState& picker = frame_.picker();
  picker.setQuery(lastFind_.get());
  // Runs in place and cancels the background search that openDrawer just started with empty text.
  runSearch({});
  const SearchResults& results = picker.search().get();
  if (results.rows.empty()) {
    const int elsewhere = results.offPathMatches;
    frame_.drawers().closeDrawer();
    frame_.showNotice(elsewhere < 1 ? std::string("No matches")
                                    : "No matches on this path (" +
                                          SearchResults::elsewhereNote(elsewhere) + ")");
    return;
  }
  const auto count = static_cast<int>(results.rows.size());
  const std::optional<std::string>& cursor = frame_.editor().get().cursor;
  // Looks for the match the cursor is on, to step from there; otherwise next starts at the first
  // match and previous at the last.
  const auto at = std::ranges::find_if(
      results.rows, [&](const SearchRow& row) { return row.first.message == cursor; });
  int target = 0;
  if (at != results.rows.end()) {
    target = static_cast<int>(at - results.rows.begin()) + (backward ? -1 : 1);
  } else {
    target = backward ? -1 : 0;
  }
  // Wraps at both ends. With 3 rows, -1 becomes (-1 + 3) % 3 = 2, the last row, and 3 becomes 0,
  // the first.
  picker.setRow(((target % count) + count) % count);
  frame_.drawers().openHighlighted();
}

} // namespace quorl
