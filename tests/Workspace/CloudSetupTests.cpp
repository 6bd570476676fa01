/*
 * Compares the wording chosen for a cloud offer with a table of whole expected texts. The action
 * picks the title, explanation and button labels, and the byte count decides whether a note about
 * uploading follows.
 */
#include "Quorl/Workspace/CloudSetup.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Action = CloudSnapshot::Offer::Action;

TEST(CloudOfferWording, EachActionHasItsOwnWordsAndOnlyUploadsGetANote) {
  // The note needs a positive count and an action that uploads: 0 and -3 give none, and restore
  // gives none even at 5,000,000,000 bytes. Sizes use decimal units, so 4,800,000 reads 4.8 MB and
  // 1,250,000,000 reads 1.25 GB, while 1 takes the singular "byte".
  const struct {
    Action action;
    std::int64_t bytes;
    CloudOfferWording expected;
  } cases[] = {
      {Action::create,
       0,
       {"Sync with iCloud", "Keep chats, drafts, attachments and themes on all your devices.",
        "Turn On Sync", "No Thanks", std::nullopt}},
      {Action::create,
       1,
       {"Sync with iCloud", "Keep chats, drafts, attachments and themes on all your devices.",
        "Turn On Sync", "No Thanks", "Uploads 1 byte of attachments to your iCloud storage."}},
      {Action::restore,
       5'000'000'000,
       {"Your library is in iCloud",
        "Open your chats here and keep them in sync with your other devices.", "Open My Library",
        "Not on This Mac", std::nullopt}},
      {Action::merge,
       4'800'000,
       {"You have a library in iCloud too",
        "Merge it with the chats on this Mac so every device has both.", "Merge Libraries",
        "Keep Separate", "Uploads 4.8 MB of attachments to your iCloud storage."}},
      {Action::merge,
       1'250'000'000,
       {"You have a library in iCloud too",
        "Merge it with the chats on this Mac so every device has both.", "Merge Libraries",
        "Keep Separate", "Uploads 1.25 GB of attachments to your iCloud storage."}},
      {Action::merge,
       -3,
       {"You have a library in iCloud too",
        "Merge it with the chats on this Mac so every device has both.", "Merge Libraries",
        "Keep Separate", std::nullopt}},
  };
  for (const auto& c : cases) {
    // The locale is passed in because the decimal separator in the note depends on it; the
    // expected texts are written for en_US.
    EXPECT_EQ(CloudOfferWording::of({c.action, c.bytes, true, "user-1"}, "en_US"), c.expected)
        << static_cast<int>(c.action) << " " << c.bytes;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
