#pragma once

// What the OpenRouter key field shows for the client's key state: the field's title, the status
// line, the mark beside the field and whether "Retry" is offered. The field holds no key logic:
// editing and checking are the client's.

#include "QuorlCore/Providers/OpenRouter.hpp"

#include <string>
#include <string_view>

namespace quorl {

struct APIKeyField {
  static constexpr std::string_view heading = "OpenRouter API key";
  static constexpr std::string_view accessibleName = "OpenRouter API key";
  static constexpr std::string_view environmentTitle = "Using OPENROUTER_API_KEY";
  // The provider's key prefix with its version, then an ellipsis.
  static constexpr std::string_view sampleTitle = "sk-or-v1-…";

  enum class Tone { secondary, green, orange };

  // The field's title (its placeholder).
  std::string title;
  // The status line; empty hides it.
  std::string status;
  // The mark's symbol; empty while the progress indicator shows in its place.
  std::string symbol;
  Tone tone = Tone::secondary;
  bool retry = false;

  static APIKeyField of(const APIKeyStatus& status, bool usingEnvironmentKey, bool hasPreviousKey,
                        bool syncsKey);
  static APIKeyField of(const OpenRouter& router) {
    return of(router.keyStatus(), router.usingEnvironmentKey(), router.hasPreviousKey(),
              router.syncsKey());
  }

  friend bool operator==(const APIKeyField&, const APIKeyField&) = default;
};

} // namespace quorl
