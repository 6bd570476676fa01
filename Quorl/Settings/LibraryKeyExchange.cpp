/*
 * Shows a library key as a code or writes it to a file, and takes one in as typed text or from a
 * file. A file's key is turned back into its code and put in the text field, so both ways in go
 * through the same submit(). That call parses the text, marks the entry busy and waits for a
 * callback that may come after the entry is gone.
 */
#include "Quorl/Settings/LibraryKeyExchange.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"

#include <memory>

namespace quorl {

LibraryKeyDisplay::LibraryKeyDisplay(const CloudLibraryKey& key)
    : key_(key), code_(LibraryKeyRecovery::recoveryCode(key)) {}

std::string LibraryKeyDisplay::shownCode() const {
  // Seven groups of "XXXX-" are 35 characters; the line breaks after the seventh group.
  constexpr std::size_t half = 7 * 5;
  if (code_.size() <= half) return code_;
  // The dash at index 34 gives way to the line break. A code of 14 groups has 69 characters, so
  // each line gets 34: indexes 0 to 33 and 35 to 68.
  return code_.substr(0, half - 1) + "\n" + code_.substr(half);
}

std::optional<std::string> LibraryKeyDisplay::saveKeyFile(const std::filesystem::path& file) const {
  try {
    LibraryKeyRecovery::writeKeyFile(file, key_);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

bool LibraryKeyEntry::canSubmit() const {
  return !busy_ && !trimmedSpace(text_).empty();
}

void LibraryKeyEntry::setText(std::string text) {
  // Setting the same text again keeps the error on show and emits nothing.
  if (text == text_) return;
  text_ = std::move(text);
  error_.clear();
  changed_.emit();
}

void LibraryKeyEntry::takeKeyFile(const std::filesystem::path& file) {
  try {
    const CloudLibraryKey key = LibraryKeyRecovery::readKeyFile(file);
    // Reached only when the file could be read, so a bad file leaves the typed text alone and
    // changes just the error.
    text_ = LibraryKeyRecovery::recoveryCode(key);
    error_.clear();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  changed_.emit();
}

void LibraryKeyEntry::submit(std::function<void()> taken) {
  if (!canSubmit()) return;
  try {
    (void)LibraryKeyRecovery::parse(text_);
  } catch (const std::exception& e) {
    error_ = e.what();
    changed_.emit();
    return;
  }
  busy_ = true;
  error_.clear();
  changed_.emit();
  // The sheet may close (and this entry go) before the answer comes.
  auto alive = std::make_shared<bool>(true);
  // Once submit() returns, `alive_` is the only strong reference. Destroying the entry therefore
  // expires the weak one in the callback, which then returns before touching any member.
  alive_ = alive;
  submit_(text_, [this, weak = std::weak_ptr<bool>(alive),
                  taken = std::move(taken)](std::optional<std::string> failure) {
    if (weak.expired()) return;
    busy_ = false;
    if (failure) {
      error_ = std::move(*failure);
      changed_.emit();
      return;
    }
    changed_.emit();
    // Comes last because `taken` may close the sheet and destroy this entry; no member is used
    // after it.
    if (taken) taken();
  });
}

} // namespace quorl
