#pragma once

// Settings that travel between the user's devices, and the chat settings recorded as shared fields.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

namespace quorl {

class SharedSettings {
 public:
  explicit SharedSettings(Library& library) : library_(library) {}

  // Settings that travel (SharedSettings.cpp). Each save joins the open transaction or runs in
  // one of its own.
  void saveFavorites(const std::vector<std::string>& favorites);
  void saveInstructions(const std::vector<Instruction>& instructions);
  void saveLastRecipe(const Recipe& recipe);
  void saveAutoTitle(bool enabled);
  void saveVoiceModel(const std::string& model);
  // `items` in the shared order of the list `key`: listed keys by position, the rest after them
  // by key text.
  template <class T, class F>
  [[nodiscard]] std::vector<T> ordered(const std::vector<T>& items, std::string_view key, F&& by) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const T& item : items) keys.emplace_back(by(item));
    std::vector<T> result;
    result.reserve(items.size());
    for (std::size_t index : orderedPositions(keys, key)) result.push_back(items[index]);
    return result;
  }
  // The permutation of `keys` that `ordered` applies.
  [[nodiscard]] std::vector<std::size_t> orderedPositions(const std::vector<std::string>& keys,
                                                          std::string_view key);
  // The last recipe's new-chat form with its instructions as currently saved (none: read the
  // "instructions" setting).
  [[nodiscard]] Recipe
  defaultRecipe(const std::optional<std::vector<Instruction>>& instructions = std::nullopt);
  struct SendingPreferences {
    bool autoTitle = true;
    std::string voiceModel;
    friend bool operator==(const SendingPreferences&, const SendingPreferences&) = default;
  };
  // The shared values when a device has set them, else the local ones.
  [[nodiscard]] SendingPreferences sendingPreferences(bool autoTitle,
                                                      const std::string& voiceModel);
  // Shares a local choice that differs from the defaults, once, while no device has one.
  SendingPreferences migrateSendingPreferences(bool autoTitle, const std::string& voiceModel,
                                               const std::string& defaultVoice);
  void rememberDesktopPlace(std::string_view chat, const std::optional<std::string>& turn);
  // The remembered place while its chat is stored, shown and not in the Trash, and its turn (if
  // any) is an unpruned message of that chat.
  [[nodiscard]] std::optional<SharedValue::DesktopPlace> desktopPlace();
  void setPin(std::optional<std::int64_t> pin, std::string_view chat);
  [[nodiscard]] std::optional<TitleSource> titleSource(std::string_view chat);
  // Files the chat (the Trash dated `at`), taking the reading state of `reading` when given.
  Place file(std::string_view chat, ChatStatus status, Date at,
             const std::optional<Place>& reading = std::nullopt);
  // The reading state alone, which stays on this device.
  void saveReadingPlace(const Place& place, std::string_view chat);
  // Records a list's display order ("favorites" or "instructions"), repeats dropped.
  void recordOrder(const std::vector<std::string>& ids, std::string_view subject);

 private:
  Library& library_;
};

} // namespace quorl
