// Opening, closing and switching the tab's drawer, and the drawer's actions on chats.

#include "Quorl/Workspace/Drawers.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {
namespace drawers_detail {

bool changesChat(Drawer::Kind kind) {
  using Kind = Drawer::Kind;
  return kind == Kind::serverTools || kind == Kind::models || kind == Kind::instructions ||
         kind == Kind::mcp || kind == Kind::effort || kind == Kind::rename ||
         kind == Kind::instructionEditor;
}

bool listsChats(const std::optional<Drawer>& drawer) {
  return drawer && (drawer->isChatList() || drawer->kind == Drawer::Kind::find);
}

} // namespace drawers_detail

// ---- Opening, closing and switching

void Drawers::openDrawer(const Drawer& next) {
  using Kind = Drawer::Kind;
  if (frame_.isInTrash() && drawers_detail::changesChat(next.kind)) return;
  if (next.kind == Kind::chats || next.kind == Kind::favoriteChats) {
    // A chat without messages lives only in its draft: the list must not lose it.
    for (const auto& session : store_.liveSessions()) {
      if (!session->tree().get().empty() || !session->draftSaving().draftSavePending()) continue;
      try {
        session->draftSaving().saveDraft();
      } catch (const std::exception& e) {
        frame_.showNotice(e.what());
        return;
      }
    }
  }
  std::optional<PickerState::Origin> origin;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (drawers_detail::listsChats(open) &&
      (next.kind == Kind::commands || next.kind == Kind::palette)) {
    origin = frame_.picker().origin(*open);
  }
  preparePicker(next);
  frame_.picker().setOrigin(std::move(origin));
  if (drawers_detail::listsChats(next)) {
    frame_.search().runSearch({.inBackground = next.kind == Kind::find});
  }
}

void Drawers::preparePicker(const Drawer& next) {
  using Kind = Drawer::Kind;
  PickerState& picker = frame_.picker();
  picker.setTagDeletion(std::nullopt);
  frame_.search().cancel();
  cancelPreview();
  picker.setOrigin(std::nullopt);
  picker.setPreview(std::nullopt);
  picker.setListFocus(false);
  picker.setSearchSelections({});
  picker.setMatchIndex({});
  picker.setAnswering(std::nullopt);
  picker.setAsked({});
  const Recipe& recipe = frame_.draft().get().recipe;
  std::vector<std::string> lead;
  if (next.kind == Kind::models) {
    lead = recipe.models;
  } else if (next.kind == Kind::instructions) {
    for (const Instruction& instruction : recipe.instructions) lead.push_back(instruction.id);
  }
  picker.setLead(std::move(lead));
  picker.setSelection(PickerSelection::opening());
  picker.setShowsExport(false);
  picker.setShowsKeys(false);
  frame_.setDrawer(next);
  picker.setQuery(next.kind == Kind::rename ? frame_.editor().get().chat.title : std::string());
  picker.setRow(0);
  if (next.kind == Kind::models) {
    picker.setAllModels(store_.favorites().get().empty());
  } else if (next.kind == Kind::serverTools || next.kind == Kind::instructions ||
             next.kind == Kind::effort || next.kind == Kind::mcp) {
    const std::vector<ChoiceRow> rows = choices();
    const auto on = std::ranges::find_if(rows, [](const ChoiceRow& row) { return row.on; });
    picker.setRow(on == rows.end() ? 0 : static_cast<int>(on - rows.begin()));
  }
  frame_.bumpFocus();
}

void Drawers::closeDrawer() {
  PickerState& picker = frame_.picker();
  picker.setTagDeletion(std::nullopt);
  frame_.search().cancel();
  cancelPreview();
  picker.setOrigin(std::nullopt);
  const bool wasOpen = frame_.drawer().get().has_value();
  frame_.setDrawer(std::nullopt);
  picker.setPreview(std::nullopt);
  picker.setQuery("");
  picker.setAnswering(std::nullopt);
  picker.setAsked({});
  picker.setSelection(PickerSelection::opening());
  frame_.bumpFocus();
  if (!wasOpen) return;
  if (const auto composer = frame_.hooks().composer.lock()) composer->takeFocus();
}

void Drawers::switchDrawer(const std::optional<Drawer>& to) {
  using Kind = Drawer::Kind;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open || !open->isChatList()) return;
  if (to && !to->isChatList()) return;
  const Drawer next =
      to ? *to : Drawer{.kind = open->kind == Kind::chats ? Kind::favoriteChats : Kind::chats};
  frame_.setDrawer(next);
  PickerState& picker = frame_.picker();
  picker.setSearchSelections({});
  picker.setMatchIndex({});
  picker.setSearch(SearchResults{});
  picker.setPreview(std::nullopt);
  frame_.search().runSearch({.inBackground = !picker.query().get().empty()});
}

void Drawers::restorePickerOrigin() {
  const std::optional<PickerState::Origin> origin = frame_.picker().origin().get();
  if (!origin) return;
  PickerState& picker = frame_.picker();
  preparePicker(origin->kind);
  picker.setQuery(origin->text);
  frame_.search().runSearch({});
  picker.setMatchIndex(origin->matches);
  const SearchResults& results = picker.search().get();
  std::set<std::string> still;
  for (const SearchRow& row : results.rows) {
    if (origin->selected.contains(row.first.chat)) still.insert(row.first.chat);
  }
  picker.setSearchSelections(std::move(still));
  if (!origin->hit()) return;
  const auto position = results.position(*origin->hit());
  if (!position) return;
  if (position->second && *position->second != 0) {
    std::map<std::string, int> matches = picker.matchIndex().get();
    matches[origin->hit()->chat] = static_cast<int>(*position->second);
    picker.setMatchIndex(std::move(matches));
  }
  highlightRow(static_cast<int>(position->first));
}

void Drawers::toggleAllModels() {
  PickerState& picker = frame_.picker();
  picker.setAllModels(!picker.allModels().get());
  picker.setListFocus(false);
  highlightRow(0);
}

void Drawers::toggleInspector() {
  if (frame_.isInTrash()) return;
  const bool shown = !frame_.inspector().get();
  frame_.setInspector(shown);
  try {
    store_.library().set("inspector", shown);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::dismissDrawer() {
  if (frame_.drawerListsChats() && (frame_.picker().preview().get() || previewLoading_)) {
    commitChoice(false);
    return;
  }
  closeDrawer();
}

// ---- The rows

std::vector<ChoiceRow> Drawers::choices() const {
  std::vector<ChoiceRow> rows;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open) return rows;
  const PickerState& picker = frame_.picker();
  if (drawers_detail::listsChats(open)) {
    for (const SearchRow& row : picker.search().get().rows) {
      rows.push_back({row.id(), picker.searchSelections().get().contains(row.first.chat)});
    }
  } else if (open->kind == Drawer::Kind::instructions) {
    const auto& chosen = frame_.draft().get().recipe.instructions;
    for (const Instruction& instruction : store_.savedInstructions().get()) {
      const bool on = std::ranges::any_of(
          chosen, [&](const Instruction& picked) { return picked.id == instruction.id; });
      rows.push_back({instruction.id, on});
    }
  }
  return rows;
}

void Drawers::highlightRow(int row) {
  PickerState& picker = frame_.picker();
  const bool listing = frame_.drawerListsChats();
  const std::size_t count = listing ? picker.search().get().rows.size() : choices().size();
  const int last = std::max(0, static_cast<int>(count) - 1);
  if (picker.selection().get().isOpening()) picker.setSelection(PickerSelection::browsing());
  picker.setRow(std::clamp(row, 0, last));
  if (listing) loadDrawerPreview();
}

void Drawers::commitChoice(bool alternate) {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open) return;
  if (open->kind == Drawer::Kind::rename) {
    commitRename();
  } else if (drawers_detail::listsChats(open)) {
    if (alternate) {
      openHighlightedChat(true);
    } else {
      openHighlighted();
    }
  }
}

// ---- Actions on chats

std::vector<Chat> Drawers::listedChats() const {
  std::vector<Chat> listed;
  const ChatTagIndex& tags = store_.tagIndex().get();
  for (const Chat& chat : store_.chats().get()) {
    if (chat.pin && !frame_.chatInTrash(chat.id) && !tags.isHidden(chat.id)) listed.push_back(chat);
  }
  std::ranges::sort(listed, [](const Chat& a, const Chat& b) {
    return std::tie(*a.pin, a.id) < std::tie(*b.pin, b.id);
  });
  return listed;
}

std::vector<std::string> Drawers::selectedDrawerChats() const {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!drawers_detail::listsChats(open)) return {frame_.editor().get().chat.id};
  const PickerState& picker = frame_.picker();
  const SearchResults& results = picker.search().get();
  if (open->isChatList() && (!picker.resultsAnswerQuery() || results.rows.empty())) return {};
  const std::set<std::string>& ticked = picker.searchSelections().get();
  if (!ticked.empty()) {
    // In the order the list shows them.
    std::vector<std::string> chats;
    for (const SearchRow& row : results.rows) {
      if (ticked.contains(row.first.chat) &&
          std::ranges::find(chats, row.first.chat) == chats.end())
        chats.push_back(row.first.chat);
    }
    for (const std::string& chat : ticked) {
      if (std::ranges::find(chats, chat) == chats.end()) chats.push_back(chat);
    }
    return chats;
  }
  const int row = picker.row().get();
  if (row >= 0 && static_cast<std::size_t>(row) < results.rows.size()) {
    return {results.rows[static_cast<std::size_t>(row)].first.chat};
  }
  return {};
}

void Drawers::stepMatch(int delta) {
  PickerState& picker = frame_.picker();
  const auto& rows = picker.search().get().rows;
  const int at = picker.row().get();
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return;
  const SearchRow& row = rows[static_cast<std::size_t>(at)];
  if (row.passages.empty()) return;
  const auto n = static_cast<int>(row.passages.size());
  const auto i = static_cast<int>(picker.preview(row).first);
  std::map<std::string, int> matches = picker.matchIndex().get();
  matches[row.first.chat] = ((i + delta % n) + n) % n;
  picker.setMatchIndex(std::move(matches));
  loadDrawerPreview();
}

void Drawers::cancelPreview() {
  previewLoad_.cancel();
  previewLoading_ = false;
}

void Drawers::showPreview(const SearchHit& hit, std::shared_ptr<const Tree> tree) {
  std::optional<std::string> cursor = hit.message;
  const ChatEditor& editor = frame_.editor().get();
  if (!cursor && hit.chat == editor.chat.id) {
    cursor = editor.cursor;
  } else if (!cursor) {
    try {
      cursor = LocalDrafts(store_.library()).savedEditor(hit.chat).cursor;
    } catch (const std::exception&) {
      // Without a stored place the preview starts at its own default.
      cursor.reset();
    }
  }
  frame_.picker().setPreview(
      ChatPreview{.id = newID(), .hit = hit, .tree = std::move(tree), .cursor = std::move(cursor)});
}

void Drawers::loadDrawerPreview() {
  cancelPreview();
  PickerState& picker = frame_.picker();
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) {
    picker.setPreview(std::nullopt);
    return;
  }
  if (const auto& shown = picker.preview().get(); shown && shown->hit.chat == hit->chat) {
    showPreview(*hit, shown->tree);
    return;
  }
  if (hit->chat == frame_.editor().get().chat.id) {
    showPreview(*hit, std::make_shared<const Tree>(frame_.tree().get()));
    return;
  }
  const std::optional<std::filesystem::path>& path = store_.library().path();
  if (!path) {
    try {
      showPreview(*hit,
                  std::make_shared<const Tree>(ChatStore(store_.library()).messages(hit->chat)));
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
    return;
  }
  CancellationToken token;
  previewLoad_ = token;
  previewLoading_ = true;
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  store_.scheduler().post([weak, token, hit = *hit, path = *path] {
    const auto workspace = weak.lock();
    if (!workspace || token.isCancelled()) return;
    Drawers& drawers = workspace->drawers();
    try {
      std::shared_ptr<const Tree> tree;
      {
        CancellationScope scope(token);
        const auto reader = Library::openReadOnly(path);
        tree = std::make_shared<const Tree>(ChatStore(*reader).messages(hit.chat));
      }
      if (token.isCancelled()) return;
      drawers.previewLoading_ = false;
      drawers.showPreview(hit, std::move(tree));
    } catch (const std::exception& e) {
      if (token.isCancelled()) return;
      drawers.previewLoading_ = false;
      workspace->picker().setPreview(std::nullopt);
      workspace->showNotice(e.what());
    }
  });
}

void Drawers::openHighlighted() {
  const std::optional<Drawer> open = frame_.drawer().get();
  const PickerState& picker = frame_.picker();
  if (!open || !picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) return;
  frame_.search().openSearchHit(*hit, open, picker.query().get());
}

bool Drawers::stillListed(const std::string& chat) const {
  using Kind = Drawer::Kind;
  const Drawer::Kind kind = frame_.drawer().get()->kind;
  const bool trashed = frame_.chatInTrash(chat);
  if (kind == Kind::trash) return trashed;
  if (kind == Kind::chats) return !trashed;
  if (kind == Kind::favoriteChats) {
    const auto& chats = *store_.chats().get();
    const auto found = std::ranges::find_if(chats, [&](const Chat& c) { return c.id == chat; });
    return !trashed && found != chats.end() && found->pin.has_value();
  }
  return true;
}

void Drawers::openHighlightedChat(bool inNewTab) {
  const PickerState& picker = frame_.picker();
  if (!frame_.drawer().get() || !picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit || !stillListed(hit->chat)) return;
  const WindowHooks& hooks = frame_.hooks();
  if (inNewTab) {
    if (!hooks.openTab) return;
    try {
      hooks.openTab(hit->chat, hit->message, hit->matchedText, true);
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
  } else if (hooks.showWindow) {
    hooks.showWindow(hit->chat, hit->message, hit->matchedText);
  }
}

void Drawers::commitRename() {
  if (frame_.isInTrash()) return;
  const std::string title(trimmedSpace(frame_.picker().query().get()));
  if (title.empty()) return;
  try {
    rename(title);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::rename(const std::string& title) {
  Library& library = store_.library();
  const std::string chat = frame_.editor().get().chat.id;
  library.transaction([&] { ChatStore(library).setTitle(title, chat, TitleSource::manual); });
  ChatEditor renamed = frame_.editor().get();
  renamed.chat.title = title;
  frame_.setEditor(std::move(renamed));
  store_.setChats(ChatStore(library).chatList());
  closeDrawer();
}

void Drawers::togglePinOfHighlighted() {
  const PickerState& picker = frame_.picker();
  if (!picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) return;
  try {
    togglePin(hit->chat);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::togglePin(const std::string& chat) {
  Library& library = store_.library();
  std::optional<Chat> row = ChatStore(library).chat(chat);
  if (!row || frame_.chatInTrash(chat)) return;
  if (row->pin) {
    row->pin.reset();
  } else {
    std::int64_t greatest = 0;
    for (const Chat& listed : store_.chats().get()) {
      if (listed.pin) greatest = std::max(greatest, *listed.pin);
    }
    row->pin = greatest + 1;
  }
  ChatList chats = library.transaction([&] {
    ChatStore(library).save(*row, false, TitleSource::manual);
    return ChatStore(library).chatList();
  });
  store_.setChats(std::move(chats));
  for (const auto& session : store_.liveSessions()) {
    const auto& open = session->drawer().get();
    if (!open || open->kind != Drawer::Kind::favoriteChats) continue;
    session->search().runSearch(
        {.inBackground = !session->picker().query().get().empty(), .keepHighlight = true});
  }
}

} // namespace quorl
