/*
 * Checks two pure decisions made from a snapshot of the iCloud state: whether to show the storage
 * notice and with which sentence, and whether to offer a restore and what that offer says. Nothing
 * is drawn or connected; each test builds a snapshot and compares the resulting value.
 */
#include "Quorl/Canvas/CloudStorageNotice.hpp"
#include "Quorl/Transcript/CloudOfferContent.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const std::string full = "iCloud storage is full. Changes are saved on this device.";

TEST(CloudStorageNotice, ShowsOnlyForALinkedReplicaWithAFullStorage) {
  // An empty notice means nothing is shown. The flag beside the sentence turns false while the
  // connection is starting; being paused or needing a retry leaves it true.
  const struct {
    CloudSnapshot cloud;
    std::optional<CloudStorageNotice> notice;
  } cases[] = {
      {{.linked = true, .status = full, .storageFull = true, .wasEnabled = true},
       CloudStorageNotice{full, true}},
      // Paused on this device: still shown.
      {{.linked = true, .status = full, .storageFull = true, .wasEnabled = false},
       CloudStorageNotice{full, true}},
      // Clearing the condition failed: its sentence takes the storage sentence's place.
      {{.linked = true,
        .status = "The keyring is locked.",
        .storageFull = true,
        .needsRetry = true},
       CloudStorageNotice{"The keyring is locked.", true}},
      {{.linked = true, .starting = true, .status = full, .storageFull = true},
       CloudStorageNotice{full, false}},
      {{.linked = false, .status = full, .storageFull = true}, std::nullopt},
      {{.linked = true, .status = "Connected to iCloud", .wasEnabled = true}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CloudStorageNotice::of(c.cloud), c.notice) << c.cloud.status;

  using Arrangement = CloudStorageNotice::Arrangement;
  // The row needs 12 more than the two widths together: 400 + 50 + 12 is 462, so 461 is the first
  // width that stacks.
  EXPECT_EQ(CloudStorageNotice::arrange(500, 400, 50), Arrangement::row);
  EXPECT_EQ(CloudStorageNotice::arrange(462, 400, 50), Arrangement::row);
  EXPECT_EQ(CloudStorageNotice::arrange(461, 400, 50), Arrangement::stacked);
}

TEST(CloudOfferContent, FollowsThePromptAndHidesTheQuietStatus) {
  const CloudSnapshot::Offer restore{CloudSnapshot::Offer::Action::restore, 9'000, false, "u"};
  // An offer alone yields no content; it has to be the current prompt as well.
  EXPECT_FALSE(CloudOfferContent::of({.offer = restore}));
  const auto content = CloudOfferContent::of({.offer = restore, .prompt = restore}, "en_US");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->wording.accept, "Open My Library");
  EXPECT_FALSE(content->wording.uploadNote);
  EXPECT_FALSE(content->status);
  EXPECT_FALSE(content->starting);

  // Once starting, the status text comes through, where the content above had none.
  const auto starting = CloudOfferContent::of(
      {.prompt = restore, .starting = true, .status = "Connecting to iCloud"}, "en_US");
  EXPECT_EQ(starting->status, "Connecting to iCloud");
  EXPECT_TRUE(starting->starting);

  // Showing it in an empty chat takes a prompt, a true first flag and two false ones. Each line
  // below breaks one of these conditions.
  const CloudSnapshot prompted{.prompt = restore};
  EXPECT_TRUE(CloudOfferContent::shownInEmptyChat(prompted, true, false, false));
  EXPECT_FALSE(CloudOfferContent::shownInEmptyChat(prompted, false, false, false));
  EXPECT_FALSE(CloudOfferContent::shownInEmptyChat(prompted, true, true, false));
  EXPECT_FALSE(CloudOfferContent::shownInEmptyChat(prompted, true, false, true));
  EXPECT_FALSE(CloudOfferContent::shownInEmptyChat({.offer = restore}, true, false, false));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
