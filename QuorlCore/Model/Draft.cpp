/*
 * Decides whether a draft holds anything, converts drafts and editors to JSON, and maps an
 * editor's target and scope to draft slots. DraftTarget::stored() and fromStored() are a pair over
 * the same prefixes, and the edit prefix also begins the slot of an edit. Slots are built through
 * scopedKey(), so the keys written and the ownership test agree on one format.
 */
#include "QuorlCore/Model/Draft.hpp"

#include "QuorlCore/Platform/Text.hpp"

namespace quorl {

namespace {

constexpr std::string_view replyPrefix = "reply:";
constexpr std::string_view editPrefix = "edit:";
constexpr std::string_view rootText = "root";
// Belongs to slot keys only. As a target text it would match replyPrefix and parse as a reply to
// "view/...", so keys must not be passed to DraftTarget::fromStored().
constexpr std::string_view scopePrefix = "reply:view/";

bool hasAttachments(const Draft& d) {
  return (d.images && !d.images->empty()) || (d.files && !d.files->empty());
}

// Scope "a" and base "composer" give "reply:view/a/composer"; without a scope the base is the
// whole key.
std::string scopedKey(const std::optional<std::string>& scope, std::string_view base) {
  if (!scope) return std::string(base);
  std::string key;
  key.reserve(scopePrefix.size() + scope->size() + 1 + base.size());
  key.append(scopePrefix).append(*scope).append("/").append(base);
  return key;
}

} // namespace

bool Draft::hasContent() const {
  return !text.empty() || hasAttachments(*this);
}

bool Draft::hasSendableContent() const {
  if (hasAttachments(*this)) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decodeCodePoint() moves `pos` past the character it reads, which is what advances the loop;
    // the first visible character ends it.
    if (!isSeparatorOrLineBreak(decodeCodePoint(text, pos))) return true;
  }
  return false;
}

constexpr auto draftFields = [](auto&& f, auto& d) {
  f.field("text", d.text)
      .field("images", d.images)
      .field("files", d.files)
      .field("caret", d.caret)
      .field("selectionLength", d.selectionLength)
      .field("past", d.past)
      .field("future", d.future)
      .field("editMode", d.editMode)
      .field("recipeSelected", d.recipeSelected)
      .field("recipe", d.recipe);
};

QUORL_JSON_FIELDS(Draft, draftFields);

std::optional<DraftTarget> DraftTarget::fromStored(std::string_view stored) {
  if (stored == rootText) return root();
  if (stored.starts_with(replyPrefix)) return reply(std::string(stored.substr(replyPrefix.size())));
  if (stored.starts_with(editPrefix)) return edit(std::string(stored.substr(editPrefix.size())));
  return std::nullopt;
}

std::string DraftTarget::stored() const {
  switch (kind_) {
  case Kind::reply:
    return std::string(replyPrefix) + id_;
  case Kind::edit:
    return std::string(editPrefix) + id_;
  case Kind::root:
    break;
  }
  return std::string(rootText);
}

std::string ChatEditor::draftKey() const {
  // An edit target always has a message, so the dereference holds.
  if (target.isEdit()) return scopedKey(draftScope, std::string(editPrefix) + *target.message());
  return scopedKey(draftScope, Draft::replyKey);
}

std::string ChatEditor::replyDraftKey() const {
  return scopedKey(draftScope, Draft::replyKey);
}

bool ChatEditor::ownsDraftSlot(std::string_view slot) const {
  // The closing "/" keeps scope "a" from owning the slots of scope "ab".
  if (draftScope) return slot.starts_with(scopedKey(draftScope, ""));
  // Scoped slots begin with "reply:view/", so they match neither test, even those that hold an
  // edit.
  return slot == Draft::replyKey || slot.starts_with(editPrefix);
}

void writeJSON(JSONWriter& w, const ChatEditor& editor) {
  JSONObjectWriter o(w);
  writeChatMembers(o, editor.chat);
  o.field("cursor", editor.cursor).field("target", editor.target.stored());
}

void readJSON(const JSONValue& v, ChatEditor& editor) {
  // Filling a fresh editor leaves the caller's untouched if a field throws. On success the whole
  // editor is replaced, so any draftScope it had is cleared and must be set after reading.
  ChatEditor result;
  const JSONObjectReader r(v);
  readChatMembers(r, result.chat);
  std::string target;
  r.field("cursor", result.cursor).field("target", target);
  if (std::optional<DraftTarget> parsed = DraftTarget::fromStored(target)) {
    result.target = std::move(*parsed);
  } else if (result.cursor) {
    result.target = DraftTarget::reply(*result.cursor);
  }
  editor = std::move(result);
}

} // namespace quorl
