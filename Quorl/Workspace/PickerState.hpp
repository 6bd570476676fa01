#pragma once

// The state of one window's keyboard drawer: its text, the highlighted row, what the user ticked,
// what the drawer searched and previews, and where it was opened from. The workspace's operations
// change it (`Drawers`, `DrawerSearch`); it computes nothing beyond a few derived values.
//
// Invariants kept here:
// - A field notifies only when its value really changes, except `search`, `preview`, `origin`
//   and `tagDeletion`, which notify on every assignment; `keysAwaitingField` is not observed.
// - `row` may lie outside the rows; every reader checks the range.

#include "Quorl/Workspace/SearchResults.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// How the highlight came to be where it is.
struct PickerSelection {
  // A row was ticked or unticked while the field held `query`.
  struct Ticking {
    std::string query;
    friend bool operator==(const Ticking&, const Ticking&) = default;
  };
  struct Opening {
    friend bool operator==(const Opening&, const Opening&) = default;
  };
  struct Browsing {
    friend bool operator==(const Browsing&, const Browsing&) = default;
  };
  std::variant<Opening, Browsing, Ticking> state;

  static PickerSelection ticking(std::string query) { return {Ticking{std::move(query)}}; }
  static PickerSelection opening() { return {Opening{}}; }
  static PickerSelection browsing() { return {Browsing{}}; }
  bool isOpening() const { return std::holds_alternative<Opening>(state); }
  friend bool operator==(const PickerSelection&, const PickerSelection&) = default;
};

// A tag deletion awaiting the user's confirmation: the tag and the chats that carry it.
struct TagDeletion {
  ChatTag tag;
  std::set<std::string> chats;
};

// A key press held until the drawer's field takes the focus; the window's key handling keeps its
// own copy of the event behind `event`.
struct HeldKey {
  std::shared_ptr<const void> event;
};

// The preview of one chat shown in place of the transcript while a drawer row is highlighted.
struct ChatPreview {
  std::string id;
  SearchHit hit;
  std::shared_ptr<const Tree> tree;
  std::optional<std::string> cursor;
};

class PickerState {
 public:
  // A chat-listing drawer as it was, to return to after an action opened from it.
  struct Origin {
    Drawer kind;
    std::string text;
    std::set<std::string> selected;
    std::map<std::string, int> matches;

    Origin(Drawer drawer, std::string query, std::optional<SearchHit> highlighted)
        : kind(std::move(drawer)), text(std::move(query)), hit_(std::move(highlighted)) {}
    // Fixed when the snapshot is taken.
    const std::optional<SearchHit>& hit() const { return hit_; }
    // The chats an action started from the results applies to: the ticked ones, else the
    // highlighted hit's chat, else none.
    std::set<std::string> chatIDs() const;

   private:
    std::optional<SearchHit> hit_;
  };

  PickerState() = default;
  PickerState(const PickerState&) = delete;
  PickerState& operator=(const PickerState&) = delete;

  const Observable<std::int64_t>& opening() const { return opening_; }
  const Observable<std::string>& query() const { return query_; }
  const Published<std::optional<TagDeletion>>& tagDeletion() const { return tagDeletion_; }
  const Observable<int>& row() const { return row_; }
  const Observable<bool>& listFocus() const { return listFocus_; }
  const Observable<PickerSelection>& selection() const { return selection_; }
  const Observable<std::vector<std::string>>& lead() const { return lead_; }
  const Observable<std::optional<std::string>>& answering() const { return answering_; }
  const Observable<bool>& useCurrentInstructions() const { return useCurrentInstructions_; }
  const Observable<std::vector<std::string>>& asked() const { return asked_; }
  const Observable<bool>& showsKeys() const { return showsKeys_; }
  const Observable<bool>& showsExport() const { return showsExport_; }
  const Observable<bool>& allModels() const { return allModels_; }
  const Published<SearchResults>& search() const { return search_; }
  const Observable<std::set<std::string>>& searchSelections() const { return searchSelections_; }
  const Observable<std::map<std::string, int>>& matchIndex() const { return matchIndex_; }
  const Published<std::optional<ChatPreview>>& preview() const { return preview_; }
  const Published<std::optional<Origin>>& origin() const { return origin_; }
  // Not observed: the window's key handling appends, the drawer's field takes them.
  std::optional<std::vector<HeldKey>>& keysAwaitingField() { return keysAwaitingField_; }
  const std::optional<std::vector<HeldKey>>& keysAwaitingField() const {
    return keysAwaitingField_;
  }

  void setOpening(std::int64_t value) { opening_.set(value); }
  void setQuery(std::string value) { query_.set(std::move(value)); }
  void setTagDeletion(std::optional<TagDeletion> value) { tagDeletion_.set(std::move(value)); }
  void setRow(int value) { row_.set(value); }
  void setListFocus(bool value) { listFocus_.set(value); }
  void setSelection(PickerSelection value) { selection_.set(std::move(value)); }
  void setLead(std::vector<std::string> value) { lead_.set(std::move(value)); }
  void setAnswering(std::optional<std::string> value) { answering_.set(std::move(value)); }
  void setUseCurrentInstructions(bool value) { useCurrentInstructions_.set(value); }
  void setAsked(std::vector<std::string> value) { asked_.set(std::move(value)); }
  void setShowsKeys(bool value) { showsKeys_.set(value); }
  void setShowsExport(bool value) { showsExport_.set(value); }
  void setAllModels(bool value) { allModels_.set(value); }
  void setSearch(SearchResults value) { search_.set(std::move(value)); }
  void setSearchSelections(std::set<std::string> value) { searchSelections_.set(std::move(value)); }
  void setMatchIndex(std::map<std::string, int> value) { matchIndex_.set(std::move(value)); }
  void setPreview(std::optional<ChatPreview> value) { preview_.set(std::move(value)); }
  void setOrigin(std::optional<Origin> value) { origin_.set(std::move(value)); }
  void setKeysAwaitingField(std::optional<std::vector<HeldKey>> value) {
    keysAwaitingField_ = std::move(value);
  }

  // The drawer as it stands, to return to: the highlighted hit and the ticks only while the
  // results answer the field's text.
  Origin origin(const Drawer& kind) const;
  // The row's current match: the passage `matchIndex` names, kept within the passages, or the
  // row's own hit when it has none.
  std::pair<std::size_t, SearchHit> preview(const SearchRow& row) const;
  // The current match of the highlighted search row; none when `row` lies outside the rows.
  std::optional<SearchHit> selectedSearchRow() const;
  // The results were computed for the field's present text.
  bool resultsAnswerQuery() const { return search_.get().query == query_.get(); }

 private:
  Observable<std::int64_t> opening_{0};
  std::optional<std::vector<HeldKey>> keysAwaitingField_;
  Observable<std::string> query_;
  Published<std::optional<TagDeletion>> tagDeletion_;
  Observable<int> row_{0};
  Observable<bool> listFocus_{false};
  Observable<PickerSelection> selection_{PickerSelection::opening()};
  Observable<std::vector<std::string>> lead_;
  Observable<std::optional<std::string>> answering_;
  Observable<bool> useCurrentInstructions_{false};
  Observable<std::vector<std::string>> asked_;
  Observable<bool> showsKeys_{false};
  Observable<bool> showsExport_{false};
  Observable<bool> allModels_{false};
  Published<SearchResults> search_;
  Observable<std::set<std::string>> searchSelections_;
  Observable<std::map<std::string, int>> matchIndex_;
  Published<std::optional<ChatPreview>> preview_;
  Published<std::optional<Origin>> origin_;
};

} // namespace quorl
