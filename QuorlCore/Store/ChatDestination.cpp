// Resolving a chat destination: reading a stored chat's editor, or writing a new blank or
// forked chat.

#include "QuorlCore/Store/ChatDestination.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <map>

namespace quorl {

namespace {

ChatDestination::Resolved blank(Library& library) {
  ChatEditor editor{.chat = Chat{.id = newID()}};
  // The title is the default one, so no title field is recorded.
  ChatStore(library).save(editor, false, TitleSource::manual);
  return {std::move(editor), std::nullopt};
}

ChatDestination::Resolved fork(Library& library, const ChatDestination::Fork& fork) {
  if (fork.path.empty()) throw AppError("Select a message to fork from");
  const std::string copied = newID();
  ChatEditor editor{.chat = Chat{.id = newID(), .title = fork.title},
                    .cursor = copied,
                    .target = DraftTarget::reply(copied)};
  const std::string& chat = editor.chat.id;
  return library.joiningTransaction([&] {
    ChatStore(library).save(editor, false, TitleSource::manual);
    for (const std::string& tag : TagStore(library).tagIDs(fork.source))
      TagStore(library).setTag(tag, {chat}, true);

    const std::string& chosen = fork.path.back().id;
    std::map<std::string, std::string> copies;
    for (const Message& original : fork.path) {
      Message copy = original;
      copy.id = original.id == chosen ? copied : newID();
      copies[original.id] = copy.id;
      // A parent outside the copies so far makes the copy a root of the new chat.
      auto parent = original.parent ? copies.find(*original.parent) : copies.end();
      copy.parent = parent != copies.end() ? std::optional(parent->second) : std::nullopt;
      if (copy.info.history) {
        std::vector<std::string> history;
        for (const std::string& id : *copy.info.history) {
          if (auto found = copies.find(id); found != copies.end()) history.push_back(found->second);
        }
        copy.info.history = std::move(history);
      }
      // Nothing runs these replies in the new chat.
      if (isActive(copy.state)) copy.state = RunState::interrupted;
      ChatStore(library).insert(copy, chat);
    }

    DraftStore(library).saveDraft(Draft{.recipe = fork.recipe}, chat, Draft::replyKey,
                                  std::nullopt);
    Place place{.origin = Origin{fork.source, chosen, copied}};
    ChatStore(library).save(place, chat);
    return ChatDestination::Resolved{editor, std::move(place)};
  });
}

} // namespace

ChatDestination::Resolved ChatDestination::resolve(Library& library) const {
  if (const auto* stored = std::get_if<Stored>(&value)) {
    return {LocalDrafts(library).savedEditor(stored->chat.id), std::nullopt};
  }
  if (const auto* forked = std::get_if<Fork>(&value)) return fork(library, *forked);
  return blank(library);
}

} // namespace quorl
