// What the window warns of before a send, the remedies it applies, and the late recovery of reply
// costs the stream did not carry.

#include "Quorl/Workspace/Cautions.hpp"

#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "QuorlCore/Model/Spend.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Runs/ChargeRecovery.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/SendCautions.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

namespace quorl {

// Cancels without handing anything over. A chat whose recovery should go on has to pass through
// handOverChargeRecovery first, which empties costTask_ and leaves nothing to cancel here.
Cautions::~Cautions() {
  // The recovery writes through the store's library, which may not outlive this window.
  if (costTask_) costTask_->cancel();
}

// ---- Send cautions

std::vector<Caution> Cautions::sendCautions() {
  const Draft& shown = frame_.draft_.get();
  const std::vector<std::string>& models = shown.recipe.models;
  // One custom model is enough to go on without a catalogue, and then the whole recipe is checked,
  // not just its custom models.
  if (models.empty()) return {};
  // Without a catalogue only custom models can be judged.
  if (store_.catalog().get().empty() &&
      std::none_of(models.begin(), models.end(),
                   [](const std::string& id) { return ModelID::custom(id).has_value(); })) {
    return {};
  }
  const WarningBasis& basis = refreshWarningBasis();
  return cautions(shown, basis, false);
}

// Ids the catalogue does not resolve are left out of `models`, so three chosen ids with one
// unknown give two entries. `checked` still carries all three.
std::vector<Caution> Cautions::cautions(const Draft& checked, const WarningBasis& history,
                                        bool agentSend) {
  std::vector<CatalogModel> models;
  for (const std::string& id : checked.recipe.models) {
    if (std::optional<CatalogModel> entry = frame_.catalog().catalogModel(id))
      models.push_back(std::move(*entry));
  }
  WorkspaceStore& store = store_;
  // Each label reads the connections as they are at that moment.
  const auto label = [&store](const std::string& id) {
    return modelLabel(store.connections().get(), id);
  };
  return SendCautions(store.library())
      .cautions(checked, history, models, store.mcp(), label, agentSend);
}

// The returned reference points into warningBasis_, so it holds only until a later call finds
// another revision or parent and replaces the basis.
const WarningBasis& Cautions::refreshWarningBasis() {
  const Tree& shown = frame_.tree_.get();
  std::optional<std::string> parent = promptParent(frame_.editor_.get(), shown);
  if (warningBasis_ && warningBasis_->revision() == shown.revision() &&
      warningBasis_->parent() == parent) {
    return *warningBasis_;
  }
  warningBasis_.emplace(shown, std::move(parent));
  return *warningBasis_;
}

void Cautions::applyRemedy(const Caution::Remedy& remedy) {
  if (const auto* trim = std::get_if<Caution::Remedy::Trim>(&remedy.value)) {
    setTrim(trim->allow);
  } else if (const auto* leave = std::get_if<Caution::Remedy::LeaveOut>(&remedy.value)) {
    leaveOutModels(leave->models);
  }
  // The cautions are computed again from the changed draft. The list stays open only if some
  // remain and no drawer is set. Leaving out the last model closes it, as an empty recipe has no
  // cautions.
  if (!sendCautions().empty() && !frame_.drawer_.get()) return;
  warningsShown_.set(false);
}

void Cautions::leaveOutModels(const std::vector<std::string>& models) {
  Draft next = frame_.draft_.get();
  std::erase_if(next.recipe.models, [&](const std::string& id) {
    return std::find(models.begin(), models.end(), id) != models.end();
  });
  next.recipeSelected = true;
  frame_.draft_.set(std::move(next));
  // The draft is already changed when the save runs, so a failed save leaves the new recipe in the
  // window and only adds a notice.
  try {
    frame_.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  if (frame_.draft_.get().recipe.models.empty()) frame_.sending().openModelsDrawer();
}

void Cautions::setTrim(bool allow) {
  Draft next = frame_.draft_.get();
  // Options the recipe already has keep their other values; a recipe without any gets a default
  // set to carry `trim`.
  Generation options = next.recipe.generation.value_or(Generation{});
  options.trim = allow;
  next.recipe.generation = std::move(options);
  frame_.draft_.set(std::move(next));
  try {
    frame_.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// ---- Late reply costs

void Cautions::handOverChargeRecovery() {
  if (!costTask_) return;
  // Read before cancel(), after which it would always say cancelled. A recovery cancelled earlier
  // is not handed on.
  const bool pending = !costTask_->isCancelled();
  costTask_->cancel();
  costTask_.reset();
  if (!pending) return;
  // Looks up costChat_ and not the editor's chat, since the window may already show another one.
  // If the store still names this window, there is nobody else to ask and the store takes over.
  const std::shared_ptr<Workspace> other = store_.session(costChat_);
  if (other && other.get() != &frame_) {
    other->cautions().recoverCharges();
  } else {
    store_.adoptChargeRecovery(costChat_, frame_.costWaits());
  }
}

void Cautions::recoverCharges() {
  const std::string chat = frame_.editor_.get().chat.id;
  // A handover empties costTask_, so the cancel below only meets a recovery of the same chat,
  // which is being restarted. If a check further down returns, the cancelled token may stay
  // behind, and handOverChargeRecovery then treats it as not pending.
  if (costTask_ && costChat_ != chat) handOverChargeRecovery();
  if (costTask_) costTask_->cancel();
  if (frame_.isInTrash()) return;
  // Of several windows on one chat, only the one the store names asks.
  if (store_.session(chat).get() != &frame_) return;
  Transport& service = store_.transport();
  if (!service.ready()) return;
  const Tree& shown = frame_.tree_.get();
  // The empty test must come first, because `shown[0]` needs at least one message.
  if (shown.empty() || uncosted(std::span<const Message>(&shown[0], shown.size())).empty()) {
    return;
  }

  // costTask_ and the last callback hold copies of this token; the cancelled check there relies on
  // them sharing one state.
  CancellationToken task;
  costTask_ = task;
  costChat_ = chat;
  store_.endChargeRecovery(chat);
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  ChargeRecovery(store_.library())
      .recoverCharges(
          service, store_.scheduler(), frame_.costWaits(),
          [weak, chat] {
            auto self = weak.lock();
            // The window may have moved to another chat meanwhile; an empty list keeps that chat's
            // messages out of this recovery.
            if (!self || self->editor().get().chat.id != chat) return std::vector<Message>{};
            const Tree& now = self->tree().get();
            return std::vector<Message>(now.begin(), now.end());
          },
          [weak, chat](const Message& reply) {
            auto self = weak.lock();
            if (!self || self->editor().get().chat.id != chat) return;
            WorkspaceStore& store = self->store();
            store.updateMessage(reply, chat);
            store.advanceCostRevision();
          },
          task,
          [weak, task, generation = ++costGeneration_](Result<void> result) {
            auto self = weak.lock();
            if (!self) return;
            // An ended recovery has nothing left to hand over.
            Cautions& cautions = self->cautions();
            // A restart raises the number before the old recovery reports its end. If recovery 1
            // ends after recovery 2 has started, 1 does not equal 2 and the newer token stays in
            // place.
            if (cautions.costGeneration_ == generation) cautions.costTask_.reset();
            // A cancelled recovery was stopped on purpose, so its error is not shown.
            if (result.ok() || task.isCancelled()) return;
            self->showNotice(errorText(result.error()));
          });
}

} // namespace quorl
