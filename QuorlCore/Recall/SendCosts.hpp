#pragma once

// What automatic titles cost: the claim that lets one window on one device title a prompt, the
// title cost kept on the prompt, and the short list of recent chat openings behind the note the
// settings window shows.
//
// Invariants kept here:
// - A prompt is titled at most once: `claimTitle` inserts into `title_started` under the
//   connection lock, inside the caller's transaction or one of its own, and only the device that
//   owns the prompt's turn may claim it. The row goes only with the prompt message.
// - The list "recentChatCosts" holds at most 50 entries, oldest first.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

// One recorded chat opening: its prompt, the replies served by OpenRouter, and what its title
// cost (absent while pending or when the cost never came; 0 when no title was asked).
struct SendCost {
  std::string prompt;
  std::vector<std::string> replies;
  std::optional<double> title;
  friend bool operator==(const SendCost&, const SendCost&) = default;
};
void writeJSON(JSONWriter& w, const SendCost& cost);
void readJSON(const JSONValue& v, SendCost& cost);

class SendCosts {
 public:
  static constexpr std::size_t kept = 50;

  explicit SendCosts(Library& library) : library_(library) {}

  // True exactly once per prompt, and only on the device that owns its turn.
  [[nodiscard]] bool claimTitle(const std::string& prompt);
  // Keeps the cost on the prompt (saved once per change) and on its entry in the list, in a
  // transaction of its own.
  void recordTitleCost(double cost, const std::string& prompt);
  // Appends the opening, dropping the oldest beyond 50; inside the caller's transaction.
  void recordChatOpening(const std::string& prompt, const std::vector<std::string>& replies,
                         bool titling);
  // The list; an older list of sends stands in, keeping only prompts that opened their chat.
  [[nodiscard]] std::vector<SendCost> recentChatCosts();
  // One line for the settings window, amounts in US dollars.
  [[nodiscard]] std::string titleCostNote(std::string_view locale = userLocale());

 private:
  Library& library_;
};

} // namespace quorl
