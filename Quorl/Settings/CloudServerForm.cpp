/*
 * Holds the server fields as typed beside a copy of what is stored, and compares the two. The copy
 * is loaded at construction and again after each successful save or password removal; the prompt,
 * the edited check and the forget check all judge the typed fields against it. Loading, saving and
 * forgetting share one message and one failed flag.
 */
#include "Quorl/Settings/CloudServerForm.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <exception>
#include <utility>

namespace quorl {

CloudServerForm::CloudServerForm(std::shared_ptr<CloudServerSettings> settings)
    : settings_(std::move(settings)) {
  load();
  if (stored_) {
    address = stored_->address;
    user = stored_->user;
  }
}

void CloudServerForm::load() {
  // Read before the password check, so the constructor can still fill in the address and user when
  // that check throws.
  stored_ = settings_->server();
  try {
    storedPassword_ = settings_->hasPassword();
  } catch (const std::exception& failure) {
    storedPassword_ = false;
    message_ = failure.what();
    failed_ = true;
  }
}

std::string CloudServerForm::passwordPrompt() const {
  // A password belongs to one address and user: edited ones get none of the stored one.
  const bool same =
      stored_ && stored_->address == trimmedSpace(address) && stored_->user == trimmedSpace(user);
  return same && storedPassword_ ? std::string(storedPasswordPrompt) : std::string();
}

bool CloudServerForm::edited() const {
  if (!password.empty()) return true;
  if (!stored_) return !trimmedSpace(address).empty() || !trimmedSpace(user).empty();
  return stored_->address != trimmedSpace(address) || stored_->user != trimmedSpace(user);
}

bool CloudServerForm::save() {
  try {
    // An empty field passes nullopt, which keeps the stored password; forgetPassword passes an
    // empty string instead, to remove it.
    settings_->save(address, user,
                    password.empty() ? std::nullopt : std::optional<std::string_view>(password));
  } catch (const std::exception& failure) {
    message_ = failure.what();
    failed_ = true;
    return false;
  }
  password.clear();
  message_ = std::string(savedMessage);
  failed_ = false;
  // Runs after the message is set, so a password check that fails in load replaces the success
  // message, while save still returns true.
  load();
  if (stored_) {
    address = stored_->address;
    user = stored_->user;
  }
  return true;
}

bool CloudServerForm::canForgetPassword() const {
  return !edited() && stored_ && storedPassword_;
}

bool CloudServerForm::forgetPassword() {
  if (!canForgetPassword()) return false;
  try {
    settings_->save(stored_->address, stored_->user, std::string_view());
  } catch (const std::exception& failure) {
    message_ = failure.what();
    failed_ = true;
    return false;
  }
  message_ = std::string(forgottenMessage);
  failed_ = false;
  load();
  return true;
}

} // namespace quorl
