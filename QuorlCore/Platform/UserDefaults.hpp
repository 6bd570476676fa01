#pragma once

// The user's defaults: small values kept outside the library, one JSON object per domain in its
// own file, `<folder>/<domain>.json` (the folder is $XDG_CONFIG_HOME/Quorl).
//
// Invariants kept here (UserDefaults.cpp):
// - The file is replaced whole (temporary file, fsync, rename; 0600 in a 0700 folder), so a
//   reader sees the old object or the new one, never a mix.
// - A change reads the file afresh under an exclusive flock on `<domain>.json.lock` and writes it
//   back within that lock, so two instances or processes of one domain never lose each other's
//   keys.
// - A file that is not a JSON object reads as no values, and is never overwritten: a change
//   fails with a sentence instead, so hand-edited settings survive a mistake.
// - `changed` fires with the key only when a change of this instance altered the stored value.
// - A suite (`suite`) is a domain whose name is one plain file name other than the application's;
//   it opens only where it can be kept, so its owner never falls back to another domain quietly.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class UserDefaults {
 public:
  // The application's own domain.
  static constexpr std::string_view applicationDomain = "Quorl";

  // `folder` defaults to the standard one; tests pass a temporary folder.
  explicit UserDefaults(std::string domain = std::string(applicationDomain),
                        std::optional<std::filesystem::path> folder = std::nullopt);

  // $XDG_CONFIG_HOME/Quorl, created 0700 when missing.
  static std::filesystem::path standardFolder();

  // A named suite of its own beside the application's domain, in `folder`. Throws AppError when
  // it can't be opened: a name that is no plain file name or is the application's own domain, a
  // folder that can't be made or written, or a stored file that isn't a settings object.
  static std::shared_ptr<UserDefaults> suite(const std::string& name,
                                             const std::filesystem::path& folder);

  const std::string& domain() const { return domain_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }

  // The stored value, or none when the key, the file or a readable object is missing.
  [[nodiscard]] std::optional<JSONValue> value(std::string_view key) const;
  // True only for a stored JSON true.
  [[nodiscard]] bool boolValue(std::string_view key) const;
  // The stored text, or none for a missing key or a value of another kind.
  [[nodiscard]] std::optional<std::string> stringValue(std::string_view key) const;
  // Every stored key and value.
  [[nodiscard]] JSONObject values() const;

  // Stores the value under the key. Throws AppError when the file cannot be read back as an
  // object or written.
  void set(std::string_view key, JSONValue value);
  // Removes the key; nothing happens when it is missing.
  void remove(std::string_view key);

  Signal<std::string> changed;

 private:
  void change(std::string_view key, const std::optional<JSONValue>& value);

  std::string domain_;
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

} // namespace quorl
