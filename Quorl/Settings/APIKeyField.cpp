/*
 * Translates a key status and three flags into the texts, symbol and tone of the key field. It
 * keeps no state, so equal input gives equal fields; what a case leaves unset keeps the struct's
 * defaults.
 */
#include "Quorl/Settings/APIKeyField.hpp"

namespace quorl {

APIKeyField APIKeyField::of(const APIKeyStatus& status, bool usingEnvironmentKey,
                            bool hasPreviousKey, bool syncsKey) {
  using Kind = APIKeyStatus::Kind;
  APIKeyField field;
  field.title = std::string(usingEnvironmentKey ? environmentTitle : sampleTitle);
  switch (status.kind) {
  case Kind::empty:
    field.symbol = "key";
    break;
  case Kind::environment:
    field.status = std::string(environmentTitle);
    field.symbol = "key";
    break;
  case Kind::incomplete:
    field.status = "Enter a complete OpenRouter key.";
    field.symbol = "circle.dashed";
    break;
  // The symbol stays empty here, which makes room for the progress indicator.
  case Kind::checking:
    field.status = "Verifying…";
    break;
  case Kind::verified:
    field.status = syncsKey ? "Saved in Keychain · Syncs with iCloud Keychain when enabled"
                            : "Saved in Keychain";
    field.symbol = "checkmark.circle.fill";
    field.tone = Tone::green;
    break;
  case Kind::failed:
    field.status = status.message;
    // With an earlier key the message gains a sentence: "Key refused." becomes "Key refused.
    // Keeping saved key."
    if (hasPreviousKey) {
      field.status += usingEnvironmentKey ? " Keeping OPENROUTER_API_KEY." : " Keeping saved key.";
    }
    field.symbol = "exclamationmark.triangle.fill";
    field.tone = Tone::orange;
    field.retry = true;
    break;
  }
  return field;
}

} // namespace quorl
