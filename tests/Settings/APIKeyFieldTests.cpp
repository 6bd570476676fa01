/*
 * Checks how a key status and three flags become what the API key field displays. One table drives
 * the test: a row holds the inputs of APIKeyField::of and the whole expected field, so a changed
 * text, mark, tone or retry flag fails the row that covers it. The rows vary syncs for a verified
 * key, and environment and previous for a refused one.
 */
#include "Quorl/Settings/APIKeyField.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = APIKeyStatus::Kind;
using Tone = APIKeyField::Tone;

TEST(APIKeyField, EachStatusHasItsTextMarkAndRetry) {
  struct Case {
    APIKeyStatus status;
    // The flags are passed to of() in this order. When environment and previous are both set,
    // environment wins: the last row says OPENROUTER_API_KEY is kept, not the saved key.
    bool environment, previous, syncs;
    APIKeyField expected;
  };
  // With environment set, env takes the place of sample as the field's first text.
  const std::string sample = "sk-or-v1-…", env = "Using OPENROUTER_API_KEY";
  const APIKeyStatus refused = APIKeyStatus::failure("OpenRouter 401: API key rejected.");
  for (const Case& c : std::vector<Case>{
           {{Kind::empty, {}}, false, false, false, {sample, "", "key", Tone::secondary, false}},
           {{Kind::environment, {}}, true, false, false, {env, env, "key", Tone::secondary, false}},
           {{Kind::incomplete, {}},
            false,
            false,
            false,
            {sample, "Enter a complete OpenRouter key.", "circle.dashed", Tone::secondary, false}},
           {{Kind::checking, {}}, false, true, false, {sample, "Verifying…", "", Tone::secondary}},
           {{Kind::verified, {}},
            false,
            false,
            false,
            {sample, "Saved in Keychain", "checkmark.circle.fill", Tone::green, false}},
           {{Kind::verified, {}},
            false,
            false,
            true,
            {sample, "Saved in Keychain · Syncs with iCloud Keychain when enabled",
             "checkmark.circle.fill", Tone::green, false}},
           // A failure names the key kept in use, if any.
           {refused,
            false,
            false,
            false,
            {sample, refused.message, "exclamationmark.triangle.fill", Tone::orange, true}},
           {refused,
            false,
            true,
            false,
            {sample, refused.message + " Keeping saved key.", "exclamationmark.triangle.fill",
             Tone::orange, true}},
           {refused,
            true,
            true,
            false,
            {env, refused.message + " Keeping OPENROUTER_API_KEY.", "exclamationmark.triangle.fill",
             Tone::orange, true}},
       }) {
    // The expected status text labels a failure, since the rows have no names.
    SCOPED_TRACE(c.expected.status);
    EXPECT_EQ(APIKeyField::of(c.status, c.environment, c.previous, c.syncs), c.expected);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
