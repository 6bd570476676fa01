#pragma once

// The composer's row of controls, decided from the window's state: the other-drafts menu, the
// attach button, the loading indicator and the send or stop button with its badge, labels and
// tooltips. The microphone's controls are the dictation's own (`VoiceButton`).

#include "QuorlCore/Model/Domain.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
struct DraftRevision;

enum class SendState { disabled, send, stop };

struct SendButton {
  struct Input {
    // The draft's target message runs and the run queue has its replies.
    bool targetRunning = false;
    bool sendable = false;
    // The run queue has replies in the open chat.
    bool chatRunning = false;
    // The window's active replies that the run queue holds.
    std::size_t runningReplies = 0;
    // The requests one send makes: the recipe's combinations.
    std::size_t combinations = 1;
    bool pasteLoading = false;
    bool returnToSend = false;
    bool vim = false;
    Mode mode = Mode::insert;
  };

  static constexpr std::string_view sendLabel = "Send message";

  SendState state = SendState::disabled;
  // Hidden while a paste loads, unless replies can be stopped.
  bool shown = true;
  // "×2" and "2 requests" for a send of two or more requests; empty otherwise.
  std::string badge;
  std::string accessibilityLabel;
  std::string accessibilityValue;
  std::string tooltip;

  bool enabled() const { return state != SendState::disabled; }

  static SendState stateFor(const Input& input);
  static SendButton decide(const Input& input);
  // The window's state as the button reads it.
  static Input input(const Workspace& window);

  friend bool operator==(const SendButton&, const SendButton&) = default;
};

struct OtherDrafts {
  struct Entry {
    std::string title;
    std::size_t revision = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // The menu's label and tooltip: "Other drafts (2)".
  static std::string label(std::size_t count);
  // One entry per revision that has content, titled by its text's first 80 characters.
  static std::vector<Entry> entries(const std::vector<DraftRevision>& revisions);
};

namespace ComposerTexts {
inline constexpr std::string_view attachLabel = "Attach file";
inline constexpr std::string_view attachTooltip = "Attach image, PDF, audio, or text";
inline constexpr std::string_view loadingAttachments = "Loading attachments";
inline constexpr std::string_view discardRecording = "Discard recording";
inline constexpr std::string_view recordingTime = "Recording time";
inline constexpr std::string_view draftAccessibility = "Message composer";
inline constexpr std::string_view instructionAccessibility = "System instruction text";
} // namespace ComposerTexts

} // namespace quorl
