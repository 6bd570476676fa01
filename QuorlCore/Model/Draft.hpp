#pragma once

// What the user is composing in a chat, what sending it will do, and which draft slot an editor
// uses. A chat keeps its drafts in slots: "composer" for the main draft, "edit:" + a prompt id
// for an edit of that prompt, and either of those behind "reply:view/" + scope + "/" in a scoped
// reply view.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/DraftHistory.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

struct Draft {
  // The slot of a chat's main draft.
  static constexpr std::string_view replyKey = "composer";

  std::string text;
  // Ids of stored pictures.
  std::optional<std::vector<std::string>> images;
  std::optional<std::vector<Attachment>> files;
  std::optional<std::int64_t> caret;
  std::optional<std::int64_t> selectionLength;
  // Undo steps, oldest first.
  std::optional<std::vector<DraftHistory::Step>> past;
  // Redo steps; the next one to redo is last.
  std::optional<std::vector<DraftHistory::Step>> future;
  std::optional<Mode> editMode;
  // The user chose the recipe on purpose, so the draft is worth keeping even without content.
  std::optional<bool> recipeSelected;
  Recipe recipe;

  // Any text at all (white space counts) or an attachment.
  bool hasContent() const;
  // An attachment, or a character that is neither a separator nor a line break.
  bool hasSendableContent() const;
  bool hasDraftWork() const { return hasContent() || recipeSelected.value_or(false); }

  // Pushes the change from `before` to the current text onto `past` and trims `past` to the
  // newest steps within `DraftHistory::maxSteps` and `DraftHistory::maxUnits`. Nothing changes
  // when the texts are equal. Defined with the history in DraftHistory.cpp.
  void recordEdit(std::string_view before);

  friend bool operator==(const Draft&, const Draft&) = default;
};
void writeJSON(JSONWriter& w, const Draft& draft);
void readJSON(const JSONValue& v, Draft& draft);

// What sending a draft does: continue at a message, store an edited sibling of a prompt, or start
// a new top-level prompt. Travels as "reply:" + id, "edit:" + id or "root".
class DraftTarget {
 public:
  enum class Kind { reply, edit, root };

  DraftTarget() = default; // root
  static DraftTarget reply(std::string message) { return {Kind::reply, std::move(message)}; }
  static DraftTarget edit(std::string message) { return {Kind::edit, std::move(message)}; }
  static DraftTarget root() { return {}; }
  // Parses the text form, case-sensitively; the id part is taken unchanged, even when empty.
  static std::optional<DraftTarget> fromStored(std::string_view stored);

  std::string stored() const;
  Kind kind() const { return kind_; }
  // The id of a reply or edit target; none for root.
  std::optional<std::string> message() const {
    if (kind_ == Kind::root) return std::nullopt;
    return id_;
  }
  bool isEdit() const { return kind_ == Kind::edit; }
  bool isReply() const { return kind_ == Kind::reply; }

  friend bool operator==(const DraftTarget&, const DraftTarget&) = default;

 private:
  friend struct std::hash<DraftTarget>;
  DraftTarget(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  Kind kind_ = Kind::root;
  std::string id_; // empty for root
};

// An editor's position in one chat, and the draft slots that follow from it.
struct ChatEditor {
  Chat chat;
  // The message the editor stands at.
  std::optional<std::string> cursor;
  DraftTarget target;
  // The scope of a reply view with drafts of its own; absent for a chat's main editor. Never
  // stored with the editor.
  std::optional<std::string> draftScope;

  // The slot of the draft for the current target.
  std::string draftKey() const;
  // The slot of the main draft, whatever the target.
  std::string replyDraftKey() const;
  // Whether `slot` is one of this editor's slots; an unscoped editor never owns scoped ones, and
  // a scope never owns the slots of a longer scope that starts with it.
  bool ownsDraftSlot(std::string_view slot) const;

  friend bool operator==(const ChatEditor&, const ChatEditor&) = default;
};
// The chat's own members, "cursor" and "target" in one object. A target text that does not parse
// reads as a reply to the cursor, or root without one.
void writeJSON(JSONWriter& w, const ChatEditor& editor);
void readJSON(const JSONValue& v, ChatEditor& editor);

} // namespace quorl

template <> struct std::hash<quorl::DraftTarget> {
  std::size_t operator()(const quorl::DraftTarget& target) const noexcept {
    const std::size_t id = std::hash<std::string>{}(target.id_);
    return id ^
           (static_cast<std::size_t>(target.kind()) + 0x9e3779b97f4a7c15u + (id << 6) + (id >> 2));
  }
};
