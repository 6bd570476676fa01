#pragma once

// Dictation into the window's draft: the window's own voice recorder over its own microphone,
// the toggle, and where the transcript lands when it comes back.
//
// Invariants kept here:
// - Each window has its own `VoiceInput`; dictation is never shared between windows.
// - A transcript goes into the draft only when the window still shows the chat and draft slot
//   noted when the recording was stopped; otherwise it goes to the clipboard, never into another
//   draft.
// - Dictation in progress ends with the window (`~Dictation`) and when the window's chat moves to
//   the Trash (`trashWatch_`), so no recording outlives what it was meant for.

#include "QuorlCore/Platform/Signal.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace quorl {

class Workspace;
class WorkspaceStore;
class VoiceInput;

class Dictation {
 public:
  static constexpr std::string_view noSpeech = "No speech detected";
  static constexpr std::string_view draftChanged = "Draft changed; transcript copied";
  // Without a microphone the application can reach.
  static constexpr std::string_view noMicrophone =
      "Couldn't start recording. Check that a microphone is connected.";

  Dictation(Workspace& frame, WorkspaceStore& store);
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // The window's voice recorder: its state and level, and `cancel()` for the discard control.
  VoiceInput& voiceInput() const { return *voice_; }

  // Starts or stops dictation in this window; nothing for a chat in the Trash. Every problem goes
  // to the notice line.
  void toggleVoiceInput();
  // Where the transcript arrives, with the chat and draft slot noted when the recording stopped.
  void receiveTranscript(const std::string& text, const std::string& chat, const std::string& slot);
  // Puts the transcript at the draft's caret (over its selection) as one undo step, with blanks
  // where the neighbouring text needs them, and saves the draft at once.
  void insertTranscript(std::string_view text);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  std::unique_ptr<VoiceInput> voice_;
  ScopedConnection trashWatch_;
};

} // namespace quorl
