#include "QuorlCore/Runs/PreparedExchange.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

namespace quorl {

std::optional<std::string> promptParent(const ChatEditor& editor, const Tree& tree) {
  const std::optional<std::string> id = editor.target.message();
  if (!id) return std::nullopt;
  const Message* message = tree.find(*id);
  if (!message) return std::nullopt;
  // An edit becomes a sibling of the edited prompt; so does an answer to a prompt.
  if (editor.target.isEdit() || message->role == Role::user) return message->parent;
  return message->id;
}

void validateReplyTarget(const ChatEditor& editor, const Tree& tree) {
  const std::optional<std::string> id = editor.target.message();
  if (!id) return;
  const Message* message = tree.find(*id);
  if (!message) throw AppError("Waiting for the draft’s branch to arrive.");
  if (editor.target.isEdit()) return;
  if (isActive(message->state)) throw AppError("The reply is still streaming");
  const bool pictures = message->info.images && !message->info.images->empty();
  if (message->role == Role::assistant && message->text.empty() && !pictures) {
    throw AppError("Retry the empty reply or choose a different branch");
  }
}

std::string provisionalTitle(std::string_view text) {
  constexpr std::size_t longest = 72;
  std::string joined = collapsedWhiteSpace(text);
  if (joined.empty()) return "Image";
  // Only the head is counted, so a long prompt costs no more than a short one here.
  std::string head = graphemePrefix(joined, longest);
  if (head.size() == joined.size()) return joined;
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.pop_back();
  return head + "…";
}

PreparedExchange::PreparedExchange(const Draft& draft, const Chat& chat_, const Tree& tree,
                                   std::optional<std::string> parent,
                                   std::optional<AgentSource> source,
                                   std::optional<std::vector<std::string>> agentToolIDs,
                                   std::optional<RequestBody> titleRequest_, const Queue& queue)
    : chat(chat_.id), titleRequest(std::move(titleRequest_)), opensChat(tree.empty()),
      namesChat(opensChat && chat_.title == Chat::untitled) {
  Recipe recipe = draft.recipe;
  if (source) {
    // An agent chooses the tools itself; the draft's choices do not apply to its send.
    Generation generation = recipe.generation.value_or(Generation{});
    generation.toolIDs = std::move(agentToolIDs);
    generation.disabledToolIDs.reset();
    recipe.generation =
        generation.empty() ? std::nullopt : std::optional<Generation>(std::move(generation));
  }

  prompt.parent = std::move(parent);
  prompt.role = Role::user;
  prompt.text = draft.text;
  prompt.state = RunState::complete;
  prompt.info.agent = std::move(source);
  prompt.info.created = Date::now();
  prompt.info.images = draft.images;
  prompt.info.files = draft.files;
  prompt.info.recipe = recipe;

  // The replies' requests are built from the tree as it will be once the prompt is stored.
  Tree sent = tree;
  sent.append({prompt});
  RunAttachments captures;
  std::vector<Message> replies = sent.replies(prompt.id, recipe);
  runs.reserve(replies.size());
  for (const Message& reply : replies) runs.push_back(queue(reply, sent, captures));
}

std::vector<Message> PreparedExchange::replies() const {
  std::vector<Message> result;
  result.reserve(runs.size());
  for (const QueuedRun& run : runs) result.push_back(run.reply);
  return result;
}

void PreparedExchange::save(Library& library) const {
  ChatStore store(library);
  store.insert(prompt, chat);
  for (const QueuedRun& run : runs) store.insert(run.reply, chat);
  if (!opensChat) return;
  // The note on what titles cost counts only what the default service charges.
  std::vector<std::string> charged;
  for (const QueuedRun& run : runs) {
    if (!ModelID::custom(run.reply.model)) charged.push_back(run.reply.id);
  }
  if (!charged.empty()) {
    SendCosts(library).recordChatOpening(prompt.id, charged, titleRequest.has_value());
  }
}

PreparedExchange::Sent PreparedExchange::send(const ChatEditor& from, const Draft& draft,
                                              Library& library,
                                              const std::optional<std::string>& consuming,
                                              const Start& start) {
  if (!draft.hasSendableContent() || runs.empty()) {
    throw AppError("Choose a model and enter a prompt or attachment.");
  }
  if (from.chat.id != chat) throw AppError("Invalid send destination");

  ChatEditor editor = from;
  if (namesChat) editor.chat.title = provisionalTitle(draft.text);
  const std::string& first = runs.front().reply.id;
  editor.cursor = first;
  editor.target = DraftTarget::reply(first);

  Draft stored = library.transaction([&] {
    DraftStore drafts(library);
    // The identifier alone tells whether the draft changed; the revision itself is not decoded.
    if (drafts.selectedDraftID(chat, from.draftKey()) != consuming) {
      throw AppError("The draft changed before it could be sent.");
    }

    Draft next{.recipe = draft.recipe.kept()};
    // An edit sent from its own slot brings the composer's draft back.
    if (from.target.isEdit()) {
      if (std::optional<Draft> composer = LocalDrafts(library).draft(chat, from.replyDraftKey())) {
        next = std::move(*composer);
      }
    }

    save(library);
    SharedSettings(library).saveLastRecipe(draft.recipe.forNewChat());
    if (from.draftKey() != editor.draftKey()) {
      drafts.saveDraft(std::nullopt, chat, from.draftKey(), std::nullopt);
    }
    // A composer draft written on another device, or in a reply view, may aim elsewhere. An edit
    // aim is not followed: the draft would land in that edit's slot, not the composer's.
    if (next.hasContent() && (from.draftScope || library.localValue("initialized"))) {
      const std::optional<DraftRevision> composer =
          drafts.selectedDraftRevision(chat, from.replyDraftKey());
      if (composer && composer->content) {
        std::optional<DraftTarget> aim = DraftTarget::fromStored(composer->content->aim);
        if (aim && !aim->isEdit()) editor.target = std::move(*aim);
      }
    }
    drafts.saveDraft(next, chat, editor.draftKey(), editor.target);

    ChatStore store(library);
    store.savePosition(editor);
    store.touch(chat, Date::now());
    if (namesChat) store.setTitle(editor.chat.title, chat, TitleSource::provisional);
    return next;
  });

  start(*this, editor.chat);
  return {std::move(editor), std::move(stored)};
}

} // namespace quorl
