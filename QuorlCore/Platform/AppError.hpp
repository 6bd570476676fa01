#pragma once

#include <exception>
#include <string>

namespace quorl {

// The one error the core throws: a finished sentence shown to the user unchanged.
class AppError : public std::exception {
 public:
  explicit AppError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

} // namespace quorl
