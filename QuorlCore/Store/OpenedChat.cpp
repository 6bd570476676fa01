// Opening a chat for a window: the position to start from, the messages, the composer's draft
// (adopting drafts kept under older per-target keys, resuming one left on another device) and
// the chat list; and discarding a scratch chat the window leaves unused.

#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

namespace quorl {

namespace {

constexpr std::string_view emptyScratchQuery =
    "\n  AND NOT EXISTS (SELECT 1 FROM chat_tag WHERE chat=c.id)"
    "\n  AND NOT EXISTS (SELECT 1 FROM message WHERE chat=c.id)"
    "\n  AND NOT EXISTS (SELECT 1 FROM place WHERE chat=c.id AND (value->>'status'='trash' OR "
    "json_type(value,'$.origin')='object'))"
    "\n  AND NOT EXISTS (SELECT 1 FROM draft_head WHERE chat=c.id AND "
    "json_type(value,'$.content')='object')"
    "\n  AND NOT EXISTS (SELECT 1 FROM draft WHERE chat=c.id AND ("
    "\n    value->>'text' <> '' OR json_array_length(value,'$.images')>0 OR "
    "json_array_length(value,'$.files')>0"
    "\n    OR value->>'recipeSelected'=1))";

// Whether any shared field names the subject (bound as ?1). Fields are keyed by kind, then
// subject: the few kinds in use are visited one index seek each (the next larger kind), and the
// subject is looked up under each, where a test of the subject alone would read every field.
constexpr std::string_view fieldNamingSubject =
    "WITH RECURSIVE kinds(kind) AS (SELECT min(kind) FROM shared_field UNION ALL\n"
    "  SELECT (SELECT min(kind) FROM shared_field WHERE kind>kinds.kind) FROM kinds\n"
    "  WHERE kinds.kind IS NOT NULL)\n"
    "SELECT 1 FROM kinds JOIN shared_field f ON f.kind=kinds.kind AND f.subject=?1 LIMIT 1";

} // namespace

std::optional<Draft> ChatOpening::replyDraft(std::string_view chat, const DraftTarget& visiting,
                                             bool adopting) {
  std::optional<Draft> current = LocalDrafts(library_).draft(chat, Draft::replyKey);
  if (current && current->hasDraftWork()) return current;
  // Older libraries kept the main draft per target; an edit never had such a row.
  if (visiting.isEdit()) return current;
  const std::string legacyKey = visiting.isReply() ? visiting.stored() : "root";
  std::optional<Draft> legacy = LocalDrafts(library_).draft(chat, legacyKey);
  if (!legacy || (current && !legacy->hasDraftWork())) return current;
  if (adopting) {
    library_.joiningTransaction([&] {
      DraftStore(library_).saveDraft(legacy, chat, Draft::replyKey, visiting);
      DraftStore(library_).recordDraft(std::nullopt, chat, legacyKey, std::nullopt);
      library_.query("DELETE FROM draft WHERE chat=? AND target=?", {std::string(chat), legacyKey});
    });
  }
  return legacy;
}

OpenedPosition ChatOpening::openingPosition(const ChatEditor& editor, bool inTrash) {
  OpenedPosition opened{editor, ChatStore(library_).messages(editor.chat.id)};
  ChatEditor& position = opened.editor;
  if (!position.cursor && !inTrash) {
    std::optional<DraftRevision> selected =
        DraftStore(library_).selectedDraftRevision(position.chat.id, position.draftKey());
    std::optional<DraftTarget> aim;
    if (selected && selected->author != library_.replicaID() && selected->content) {
      aim = DraftTarget::fromStored(selected->content->aim);
    }
    if (aim) {
      // The draft was last written on another device: open where it was going.
      position.cursor = aim->message();
      position.target = std::move(*aim);
    } else if (!opened.messages.empty() && opened.messages.back().role == Role::assistant &&
               !ChatStore(library_).ownsRun(opened.messages.back().id)) {
      // A reply made on another device since.
      position.cursor = opened.messages.back().id;
      position.target = DraftTarget::reply(opened.messages.back().id);
    }
  }
  PrunedBranches(library_).positionOutsidePrunedBranches(position, &opened.messages);
  return opened;
}

OpenedChat
ChatOpening::prepareChat(const ChatEditor& editor, bool inTrash,
                         const std::optional<std::string>& discardingEmpty,
                         const std::function<bool(std::string_view)>& resumingDraftsWhere,
                         const std::function<Recipe()>& defaultRecipe) {
  OpenedPosition position = openingPosition(editor, inTrash);
  ChatEditor opened = std::move(position.editor);
  const std::string chat = opened.chat.id;

  std::optional<Draft> shown = opened.draftKey() == Draft::replyKey
                                   ? replyDraft(chat, opened.target, !inTrash)
                                   : LocalDrafts(library_).draft(chat, opened.draftKey());

  // A composer with nothing to send picks up the one draft left in a slot the caller names.
  if (!inTrash && resumingDraftsWhere && (!shown || !shown->hasContent())) {
    std::vector<DraftRevision> candidates;
    for (DraftRevision& revision :
         DraftRecovery(library_).recoverableDrafts(chat, opened.draftKey())) {
      if (resumingDraftsWhere(revision.slot)) candidates.push_back(std::move(revision));
    }
    // Two or more are the user's to choose between.
    if (candidates.size() == 1) {
      opened = DraftRecovery(library_).resumeDraft(candidates.front(), opened);
      shown = LocalDrafts(library_).draft(chat, opened.draftKey());
    }
  }
  if (!shown) shown = Draft{.recipe = defaultRecipe()};

  // Never the chat being opened: it would vanish from under the window.
  if (discardingEmpty && *discardingEmpty != chat) discardEmpty(*discardingEmpty);
  if (!inTrash && !opened.draftScope) library_.set("last", chat);

  return OpenedChat{std::move(opened), std::move(position.messages), std::move(*shown),
                    ChatStore(library_).chatList()};
}

std::optional<OpenedChat> ChatOpening::refreshedEditor(const ChatEditor& editor,
                                                       const Recipe& defaultRecipe) {
  std::optional<Chat> row = ChatStore(library_).chat(editor.chat.id);
  if (!row) return std::nullopt;
  if (ChatStore(library_).storedPlace(row->id).status == ChatStatus::trash) return std::nullopt;
  ChatEditor refreshed = editor;
  refreshed.chat = std::move(*row);
  std::optional<DraftRevision> selected =
      DraftStore(library_).selectedDraftRevision(refreshed.chat.id, refreshed.draftKey());
  if (selected && selected->content) {
    if (auto aim = DraftTarget::fromStored(selected->content->aim)) refreshed.target = *aim;
  }
  std::vector<Message> shown = ChatStore(library_).messages(refreshed.chat.id);
  PrunedBranches(library_).positionOutsidePrunedBranches(refreshed, &shown);
  std::optional<Draft> stored =
      LocalDrafts(library_).draft(refreshed.chat.id, refreshed.draftKey());
  Draft composed = stored ? std::move(*stored) : Draft{.recipe = defaultRecipe};
  return OpenedChat{std::move(refreshed), std::move(shown), std::move(composed),
                    ChatStore(library_).chatList()};
}

std::set<std::string> ChatOpening::emptyScratchChats(const std::optional<std::string>& matching) {
  static const std::string all =
      "SELECT c.id FROM chat c WHERE c.title=? AND c.pin IS NULL " + std::string(emptyScratchQuery);
  static const std::string one = "SELECT c.id FROM chat c WHERE c.title=? AND c.pin IS NULL " +
                                 std::string("AND c.id=?") + std::string(emptyScratchQuery);
  SQLArguments arguments{std::string(Chat::untitled)};
  if (matching) arguments.emplace_back(*matching);
  std::set<std::string> ids;
  for (const SQLRow& row : library_.query(matching ? one : all, arguments)) {
    if (row.at(0)) ids.insert(*row.at(0));
  }
  return ids;
}

bool ChatOpening::discardEmpty(std::string_view chat) {
  const std::string id(chat);
  return library_.joiningTransaction([&] {
    if (!emptyScratchChats(id).contains(id)) return false;
    // A field names the chat on other devices too; deleting the row here would not end it.
    if (!library_.query(fieldNamingSubject, {id}).empty()) return false;
    library_.query("DELETE FROM draft WHERE chat=?", {id});
    library_.query("DELETE FROM chat WHERE id=?", {id});
    return true;
  });
}

} // namespace quorl
