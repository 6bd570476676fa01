// The tag edits users and agents make: saving, deleting, ticking and applying tags, hiding chats,
// the hidden-tags setting and agents' edits of visible tags. Each decides on the tags it reads
// inside its own transaction, so its checks and its changes see the same library.

#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>

namespace quorl {

namespace {

constexpr std::string_view tagChanged =
    "This tag changed. Reopen it and review the affected chats.";
// Thrown both for a tag that hides chats and for a new tag whose id already carries memberships or
// a hidden flag, so the two refusals read the same.
constexpr std::string_view notForVisibleChats = "Choose a tag available for visible chats.";

// The pointer leads into `tags`, so it holds only while that vector lives unchanged; null when no
// tag has the id.
const ChatTag* withID(const std::vector<ChatTag>& tags, std::string_view id) {
  auto found = std::find_if(tags.begin(), tags.end(), [&](const ChatTag& t) { return t.id == id; });
  return found == tags.end() ? nullptr : &*found;
}

// Compares whole tags, not ids: a tag that shares a stored id but differs in another field counts
// as not stored, and callers then save it.
bool contains(const std::vector<ChatTag>& tags, const ChatTag& tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

} // namespace

// Every check comes before the first write. The name "hidden" is tested apart from the loop over
// stored tags because it stays reserved even while the default hidden tag has no row to collide
// with.
void TagEditor::saveTag(const ChatTag& tag) {
  library_.joiningTransaction([&] {
    const std::vector<ChatTag> stored = TagStore(library_).tags();
    tag.validateName();
    const std::string folded = ChatTag::fold(tag.name);
    for (const ChatTag& other : stored) {
      // The tag's own row is skipped, so saving it again under the same name, or one that folds
      // alike, is no clash.
      if (other.id != tag.id && ChatTag::fold(other.name) == folded) {
        throw AppError("A tag already has that name.");
      }
    }
    // The default hidden tag keeps its name, and no other tag may take it.
    if (tag.isDefaultHidden() ? tag.name != "hidden" : folded == "hidden") {
      throw AppError("The hidden tag is used by Hide chat.");
    }
    const ChatTag* previous = withID(stored, tag.id);
    // Visibility is a shared field of its own, recorded only for a new tag or a changed flag. A
    // mere rename records the definition alone and leaves the visibility field as it was.
    if (!previous || previous->hidden != tag.hidden) {
      FieldStore(library_).record(SharedValue::TagVisibility{tag.hidden}, tag.id);
    }
    FieldStore(library_).record(SharedValue::Tag{tag}, tag.id);
    TagStore(library_).storeTag(tag);
    library_.transactionUploads().turn = true;
  });
}

void TagEditor::deleteTag(const ChatTag& tag, const std::set<std::string>& members) {
  library_.joiningTransaction([&] {
    // A set, so it compares with `members` whatever order the rows come in. If the user confirmed
    // chats a and b and c has gained the tag since, the deletion is refused.
    std::set<std::string> current;
    for (const SQLRow& row : library_.query("SELECT chat FROM chat_tag WHERE tag=?", {tag.id})) {
      if (row.at(0)) current.insert(*row.at(0));
    }
    const std::vector<ChatTag> stored = TagStore(library_).tags();
    const ChatTag* previous = withID(stored, tag.id);
    // A tag without a row can be deleted only if it is the untouched default hidden tag and was
    // not deleted before; the empty definition recorded below then marks its deletion.
    const bool unchanged =
        previous ? *previous == tag
                 : tag == ChatTag::hiddenTag() && !TagStore(library_).defaultHiddenWasDeleted();
    if (!unchanged || members != current) throw AppError(std::string(tagChanged));
    // Not through setTag, which refuses chats without a row: a membership can arrive from
    // another device before its chat, and must not keep its tag from being deleted.
    for (const std::string& chat : current)
      TagStore(library_).changeMembership(false, chat, tag.id);
    // A definition holding no tag is the record of the deletion; editVisibleChatTag reads it that
    // way when it weighs an old hidden flag.
    FieldStore(library_).record(SharedValue::Tag{}, tag.id);
    library_.query("DELETE FROM tag WHERE id=?", {tag.id});
    FieldStore(library_).renewTrashRevision();
    library_.transactionUploads().turn = true;
  });
}

void TagEditor::setTag(const ChatTag& tag, const std::vector<std::string>& chats, bool present) {
  library_.joiningTransaction([&] {
    // Only the id is looked up: a tag renamed or reflagged since the caller read it is still
    // ticked, and its stored fields are not overwritten.
    if (withID(TagStore(library_).tags(), tag.id)) {
      TagStore(library_).setTag(tag.id, chats, present);
    } else if (tag == ChatTag::hiddenTag() && !TagStore(library_).defaultHiddenWasDeleted()) {
      // Happens for unticking too, so the default hidden tag gets its row either way. Once deleted
      // it is refused here, unlike in hideChats.
      saveTag(tag);
      TagStore(library_).setTag(tag.id, chats, present);
    } else {
      throw AppError("This tag no longer exists.");
    }
  });
}

// Tries stored names first, then the built-in name, then makes a tag. Callers pass the tags read
// in their own transaction, since a stale list could yield a new tag for a name already taken.
ChatTag TagEditor::tag(std::string_view name, const std::vector<ChatTag>& in) {
  const std::string folded = ChatTag::fold(name);
  for (const ChatTag& stored : in) {
    if (ChatTag::fold(stored.name) == folded) return stored;
  }
  const ChatTag& builtIn = ChatTag::hiddenTag();
  if (folded == builtIn.name) {
    // After the default hidden tag was deleted, typing its name gives a visible tag with the same
    // id, so applying it hides nothing.
    return ChatTag{builtIn.id, builtIn.name, !TagStore(library_).defaultHiddenWasDeleted(), ""};
  }
  ChatTag made = ChatTag::make(name, false, "");
  // The id this name derives to still belongs to a tag first made under it and renamed since.
  if (withID(in, made.id)) made.id = newID();
  return made;
}

void TagEditor::applyTag(std::string_view name, const std::vector<std::string>& chats) {
  library_.joiningTransaction([&] {
    const std::vector<ChatTag> stored = TagStore(library_).tags();
    const ChatTag picked = tag(name, stored);
    // A stored tag comes back from tag() as an equal copy and is not saved again; a new tag, or
    // the default hidden one without a row, is.
    if (!contains(stored, picked)) saveTag(picked);
    TagStore(library_).setTag(picked.id, chats, true);
  });
}

int TagEditor::editVisibleChatTag(std::string_view name, const std::vector<std::string>& chats,
                                  bool present) {
  return library_.joiningTransaction([&] {
    if (chats.empty()) throw AppError("Choose at least one chat.");
    // References to the same chat collapse into one id, which the count check below relies on:
    // three references to two chats need two readable rows. One unreadable chat refuses the whole
    // edit before anything is written.
    std::set<std::string> resolved;
    for (const std::string& reference : chats)
      resolved.insert(ChatLinks(library_).address(reference).chat);
    const std::vector<std::string> ids(resolved.begin(), resolved.end());
    const SQLRows readable =
        library_.query("SELECT id FROM (" + std::string(TagStore(library_).readableChats) +
                           ") WHERE id IN (SELECT value FROM json_each(?))",
                       {library_.encode(ids)});
    if (readable.size() != ids.size()) throw AppError("That chat is no longer in the library");

    const std::vector<ChatTag> stored = TagStore(library_).tags();
    const std::string_view trimmed = trimmedSpace(name);
    const std::string folded = ChatTag::fold(trimmed);
    auto found = std::find_if(stored.begin(), stored.end(),
                              [&](const ChatTag& t) { return ChatTag::fold(t.name) == folded; });
    // Only a name without a stored match goes through inputName; tag() then searches the stored
    // tags again under the result.
    const ChatTag edited =
        found != stored.end() ? *found : tag(ChatTag::inputName(trimmed), stored);
    edited.validateName();
    // Applies to unticking as well, and to the default hidden tag before it has a row, because
    // tag() returns it with its flag set.
    if (edited.hidden) throw AppError(std::string(notForVisibleChats));

    if (!contains(stored, edited)) {
      // No chat can carry a tag that is not stored under this name, so unticking it changes
      // nothing and must not create it.
      if (!present) return 0;
      // A new tag must not pick up memberships or a hidden flag that another device left under
      // its id: the agent would hide chats through it.
      bool claimed =
          !library_.query("SELECT 1 FROM chat_tag WHERE tag=? LIMIT 1", {edited.id}).empty();
      if (!claimed) {
        std::optional<SharedField> visibility =
            FieldStore(library_).field(SharedValue::TagVisibility::kind, edited.id);
        const auto* shown =
            visibility ? visibility->value.get<SharedValue::TagVisibility>() : nullptr;
        std::optional<SharedField> definition =
            FieldStore(library_).field(SharedValue::Tag::kind, edited.id);
        const auto* defined = definition ? definition->value.get<SharedValue::Tag>() : nullptr;
        // A hidden flag counts when its definition holds a tag or has not arrived at all. If the
        // definition is the empty one of a deletion, the flag is a leftover, and saveTag records a
        // fresh visibility over it.
        claimed = shown && shown->hidden && !(defined && !defined->tag);
      }
      if (claimed) throw AppError(std::string(notForVisibleChats));
      saveTag(edited);
    }
    return TagStore(library_).setTag(edited.id, ids, present);
  });
}

// `from` is the list the user started from and `text` the edited one; only their difference is
// applied. From "work, private" to "private, home", work turns visible, home turns hidden and
// private is not touched, even if its stored flag has changed meanwhile.
void TagEditor::updateHiddenTags(std::string_view text, const std::vector<std::string>& from) {
  const std::vector<std::string> names = ChatTag::parseHiddenList(text);
  std::set<std::string> wanted;
  std::set<std::string> given;
  for (const std::string& name : names) wanted.insert(ChatTag::fold(name));
  for (const std::string& name : from) given.insert(ChatTag::fold(name));
  library_.joiningTransaction([&] {
    const std::vector<ChatTag> stored = TagStore(library_).tags();
    auto update = [&](const std::string& name) {
      const std::string folded = ChatTag::fold(name);
      const bool hidden = wanted.contains(folded);
      if (hidden == given.contains(folded)) return;
      ChatTag changed = tag(name, stored);
      // Also keeps a name taken out of the list from creating a tag: an unknown name comes back
      // visible already.
      if (changed.hidden == hidden) return;
      changed.hidden = hidden;
      saveTag(changed);
    };
    for (const std::string& name : names) update(name);
    for (const std::string& name : from) update(name);
  });
}

void TagEditor::hideChats(const std::vector<std::string>& chats) {
  library_.joiningTransaction([&] {
    const ChatTag& builtIn = ChatTag::hiddenTag();
    const std::vector<ChatTag> stored = TagStore(library_).tags();
    if (const ChatTag* current = withID(stored, builtIn.id)) {
      // The setting can make the default tag visible while it keeps its name and id. Putting it on
      // chats would then hide nothing, so the call fails instead of seeming to work.
      if (!current->hidden) {
        throw AppError(
            "Choose a hidden tag in the tag picker, or add hidden to Hidden tags in Settings.");
      }
    } else {
      // Also after the user deleted it: hiding brings it back.
      saveTag(builtIn);
    }
    TagStore(library_).setTag(builtIn.id, chats, true);
  });
}

} // namespace quorl
