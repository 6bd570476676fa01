#pragma once

// Carrying the library key between computers by hand, as the two key sheets see it: showing
// this computer's key as a code or a key file, and taking a code or a key file on a computer
// that waits for the key.
//
// Invariants kept here (LibraryKeyExchange.cpp):
// - The text is checked for its spelling here first, so a typo is told at once without asking
//   the server; only a well-spelled key is handed to `submit`.
// - While a key is being checked nothing else is submitted; the sheet closes only on success,
//   and a failure leaves the typed text as it was, with the sentence beside it.
// - The key never leaves through anything but the code shown, the clipboard the user asks for,
//   or the private key file the user saves.

#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The "Show library key…" sheet.
class LibraryKeyDisplay {
 public:
  static constexpr std::string_view title = "Library Key";
  static constexpr std::string_view explanation =
      "Enter this key on your other computer to let it open this library. Anyone with the key "
      "can read your synced chats, so keep it private.";
  static constexpr std::string_view defaultFileName = "Quorl Library Key.txt";

  explicit LibraryKeyDisplay(const CloudLibraryKey& key);

  // 14 groups of four characters.
  const std::string& code() const { return code_; }
  // The code on two lines of seven groups, as the sheet shows it.
  std::string shownCode() const;
  // Writes the private key file; the sentence of the failure, or none.
  std::optional<std::string> saveKeyFile(const std::filesystem::path& file) const;

 private:
  CloudLibraryKey key_;
  std::string code_;
};

// The "Enter library key…" sheet.
class LibraryKeyEntry {
 public:
  static constexpr std::string_view title = "Enter Library Key";
  static constexpr std::string_view explanation =
      "On a computer that already syncs this library, choose Show library key… and type the key "
      "here, or choose the key file saved there.";

  // Checks the key against the library in the cloud and stores it; `done` gets the failure's
  // sentence, or none when the key was taken. May answer later, on the main queue.
  using Submit =
      std::function<void(std::string text, std::function<void(std::optional<std::string>)> done)>;

  explicit LibraryKeyEntry(Submit submit) : submit_(std::move(submit)) {}

  Signal<>& changed() { return changed_; }
  const std::string& text() const { return text_; }
  const std::string& error() const { return error_; }
  bool busy() const { return busy_; }
  bool canSubmit() const;

  void setText(std::string text);
  // Puts the key file's text in the field; the file's sentence as the error when it can't.
  void takeKeyFile(const std::filesystem::path& file);
  // Checks the spelling, then hands the key over; `taken` runs once the key was accepted.
  void submit(std::function<void()> taken);

 private:
  Submit submit_;
  Signal<> changed_;
  std::string text_;
  std::string error_;
  bool busy_ = false;
  // Dropped with the entry, so an answer that comes after the sheet closed is ignored.
  std::shared_ptr<bool> alive_;
};

} // namespace quorl
