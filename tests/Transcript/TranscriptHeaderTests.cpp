/*
 * Checks what stands above a transcript: the heading, the setup button and the fork banner. Each
 * is worked out by TranscriptHeader::make from one plain input, with no view or store behind it.
 * The tests name only the fields that matter to a case and leave the rest at their defaults, under
 * which the chat's path is empty.
 */
#include "Quorl/Transcript/TranscriptHeader.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = TranscriptHeading::Kind;

TEST(TranscriptHeader, HeadingFollowsTitlePathTrashAndPreview) {
  struct Case {
    const char* name;
    TranscriptHeaderInput input;
    std::optional<TranscriptHeading> heading;
  };
  // The last member of a heading tells whether it can be renamed. No heading at all differs from a
  // blank one: a title being made holds its place with a single space, while a provisional title
  // or an untitled preview shows nothing.
  const Case cases[] = {
      {"own title renames", {.emptyPath = false, .title = "Trip"}, {{Kind::title, "Trip", true}}},
      {"trash keeps the title but not renaming",
       {.emptyPath = false, .inTrash = true, .title = "Trip"},
       {{Kind::title, "Trip", false}}},
      {"preview never renames",
       {.preview = true, .emptyPath = false, .title = "Trip"},
       {{Kind::title, "Trip", false}}},
      {"empty untitled chat", {}, {{Kind::placeholder, "New chat", false}}},
      {"empty chat offering setup", {.offersSetup = true}, std::nullopt},
      {"empty chat in the Trash offering setup",
       {.inTrash = true, .offersSetup = true},
       {{Kind::placeholder, "New chat", false}}},
      {"provisional title", {.emptyPath = false}, std::nullopt},
      {"title being made",
       {.emptyPath = false, .titlePending = true},
       {{Kind::pending, " ", false}}},
      {"preview without title",
       {.preview = true, .emptyPath = false, .titlePending = true},
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TranscriptHeader::make(c.input).heading, c.heading) << c.name;
}

TEST(TranscriptHeader, SetupButtonOnlyForAnEmptyLiveChatWithoutAnyService) {
  // The default input is the one that shows the button; each line below changes a single field,
  // and that alone takes it away.
  EXPECT_TRUE(TranscriptHeader::make({}).setupButton);
  EXPECT_FALSE(TranscriptHeader::make({.hasConnections = true}).setupButton);
  EXPECT_FALSE(TranscriptHeader::make({.serviceReady = true}).setupButton);
  EXPECT_FALSE(TranscriptHeader::make({.preview = true}).setupButton);
  EXPECT_FALSE(TranscriptHeader::make({.emptyPath = false}).setupButton);
}

TEST(TranscriptHeader, ForkBannerNamesTheSourceOrItsDeletion) {
  TranscriptHeaderInput forked{.emptyPath = false, .forked = true, .sourceTitle = "Origin"};
  EXPECT_EQ(TranscriptHeader::make(forked).banner, (ForkBanner{"Forked from Origin", true}));
  // Without a source title the banner stays but its flag turns false.
  forked.sourceTitle.reset();
  EXPECT_EQ(TranscriptHeader::make(forked).banner,
            (ForkBanner{"Forked from a deleted chat", false}));
  // A hidden source removes the banner altogether, even for a forked chat. The last check has a
  // title but an empty path, which removes it too.
  forked.sourceHidden = true;
  EXPECT_FALSE(TranscriptHeader::make(forked).banner);
  EXPECT_FALSE(TranscriptHeader::make({.forked = true, .sourceTitle = "Origin"}).banner);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
