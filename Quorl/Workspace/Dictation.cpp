/*
 * Runs one window's recorder and decides where its transcript lands. A toggle notes the chat and
 * draft slot on show and hands the recorder two callbacks, one for the text and one for problems.
 * The text comes back through `receiveTranscript`, which compares the noted pair with what the
 * window shows by then: a match goes on to `insertTranscript` and is saved, a mismatch goes to the
 * clipboard. Both paths report trouble through the window's notice.
 */
#include "Quorl/Workspace/Dictation.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/TranscriptPlacement.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"

#include <exception>
#include <utility>

namespace quorl {

namespace dictation_detail {

// The microphone of a window when the application can reach none: every start says so.
class AbsentMicrophone final : public Microphone {
 public:
  explicit AbsentMicrophone(Scheduler& scheduler) : scheduler_(scheduler) {}
  void start(std::function<void(Result<void>)> done) override {
    // The failure goes through the scheduler instead of being reported inside `start`. The closure
    // owns `done` and doesn't capture `this`, so it needs nothing from the microphone when it
    // runs.
    scheduler_.post([done = std::move(done)] {
      done(Result<void>::failure(
          std::make_exception_ptr(AppError(std::string(Dictation::noMicrophone)))));
    });
  }
  Take stop() override { throw AppError("Nothing was recorded"); }
  void cancel() override {}
  double level() const override { return 0; }

 private:
  Scheduler& scheduler_;
};

} // namespace dictation_detail

Dictation::Dictation(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {
  std::shared_ptr<Microphone> microphone = store_.makeMicrophone();
  if (!microphone) {
    microphone = std::make_shared<dictation_detail::AbsentMicrophone>(store_.scheduler());
  }
  voice_ = std::make_unique<VoiceInput>(store_.scheduler(), std::move(microphone));
  // Connected only after `voice_` exists, because the handler dereferences it. `trashWatch_` is
  // also declared after `voice_`, so it is destroyed first.
  trashWatch_ = store_.places().changed.connect([this](const auto&) {
    if (voice_->state.get().kind != VoiceState::Kind::idle && frame_.isInTrash()) {
      voice_->cancel();
    }
  });
}

Dictation::~Dictation() {
  // The recording file goes with the window.
  voice_->cancel();
}

void Dictation::toggleVoiceInput() {
  if (frame_.isInTrash()) return;
  const ChatEditor& editor = frame_.editor().get();
  // Copied, not kept as references: by the time the transcript arrives the editor may show another
  // chat or slot, and the comparison needs the values of this moment.
  std::string chat = editor.chat.id;
  std::string slot = editor.draftKey();
  voice_->toggle(
      store_.transport(), store_.prefs().get().voiceModel, std::string(RunRouting::missingKey),
      [this, chat = std::move(chat), slot = std::move(slot)](
          const std::string& text, const std::string&) { receiveTranscript(text, chat, slot); },
      [this](const std::string& sentence) { frame_.showNotice(sentence); });
}

void Dictation::receiveTranscript(const std::string& text, const std::string& chat,
                                  const std::string& slot) {
  const ChatEditor& editor = frame_.editor().get();
  if (editor.chat.id == chat && editor.draftKey() == slot) {
    insertTranscript(text);
    return;
  }
  const std::string_view trimmed = trimmedSpace(text);
  // Silence meant for another draft is dropped without a notice; in the matching draft
  // `insertTranscript` reports it.
  if (trimmed.empty()) return;
  const std::shared_ptr<Clipboard>& clipboard = frame_.hooks().clipboard;
  const Clipboard::Item item{{{std::string(Clipboard::textType), std::string(trimmed)}}};
  if (!clipboard || !clipboard->write({item})) {
    // The text must not vanish unseen: say where it could not go.
    frame_.showNotice("Draft changed; the transcript couldn’t be copied to the clipboard");
    return;
  }
  frame_.showNotice(std::string(draftChanged));
}

void Dictation::insertTranscript(std::string_view text) {
  const Draft& draft = frame_.draft().get();
  // With vim keys in normal mode the caret covers a character instead of standing between two, so
  // the placement has to know which kind it gets.
  const DraftSelection selection{.caret = draft.caret,
                                 .length = draft.selectionLength,
                                 .blockCursor = store_.prefs().get().vim &&
                                                frame_.mode().get() == Mode::normal};
  const std::optional<TranscriptPlacement> placement = placeTranscript(draft.text, selection, text);
  if (!placement) {
    frame_.showNotice(std::string(noSpeech));
    return;
  }
  // The draft changes in memory first, so a failed save below still leaves the words in the
  // composer.
  frame_.draftText().replaceDraft(placement->range, placement->replacement, placement->caret);
  try {
    frame_.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

} // namespace quorl
