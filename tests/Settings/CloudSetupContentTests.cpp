/*
 * Checks what the iCloud settings show for a given sync state. CloudSetupContent::of turns a
 * CloudSnapshot into a kind, text lines and buttons, and discoversWhenShown says whether showing
 * it should start a search for an offer. Both depend on the snapshot passed in, so the tests are
 * mostly tables of snapshots. They go from a linked library to an offer, then to neither, and end
 * with the buttons for the library key.
 */
#include "Quorl/Settings/CloudSetupContent.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Action = CloudSetupContent::Action;
using Case = CloudSetupContent::Case;
using Style = CloudSetupContent::Style;
using Button = CloudSetupContent::Button;

const std::string encryption(CloudOfferWording::encryptionNote);

// A linked library with wasEnabled false is a paused one. Members not named here keep their
// defaults, so a test sets just the flags it is about.
CloudSnapshot linked(bool wasEnabled) {
  return {.linked = true, .status = "Connected to iCloud", .wasEnabled = wasEnabled};
}

TEST(CloudSetupContent, ALinkedReplicaOffersOneRecoveryThenThePause) {
  // The snapshot is taken by value, so a row changes its own copy and can be written in place.
  const auto with = [](CloudSnapshot snapshot, auto change) {
    change(snapshot);
    return snapshot;
  };
  // At most one recovery button appears, and it comes before the pause. A paused library has no
  // pause button, since there is nothing to pause.
  const struct {
    const char* name;
    CloudSnapshot cloud;
    std::vector<Button> buttons;
  } cases[] = {
      {"connected", linked(true), {{Action::pause, "Pause on this device", true}}},
      {"paused", linked(false), {{Action::refresh, "Resume sync", true}}},
      {"failed",
       with(linked(true), [](auto& c) { c.needsRetry = true; }),
       {{Action::refresh, "Retry iCloud sync", true}, {Action::pause, "Pause on this device"}}},
      {"older records and full storage",
       with(linked(true),
            [](auto& c) {
              // Three problems are set at once, yet one recovery is offered: encrypting the older
              // records takes precedence over the retry.
              c.foundLegacyWrite = true;
              c.storageFull = true;
              c.needsRetry = true;
            }),
       {{Action::importLegacyWrites, "Encrypt older iCloud records", true},
        {Action::pause, "Pause on this device", true}}},
      {"paused with full storage",
       with(linked(false), [](auto& c) { c.storageFull = true; }),
       {{Action::refresh, "Retry iCloud sync", true}}},
      {"starting",
       with(linked(true),
            [](auto& c) {
              // While a start is under way the recovery button stays visible but is disabled, so
              // it cannot be pressed twice.
              c.needsRetry = true;
              c.starting = true;
            }),
       {{Action::refresh, "Retry iCloud sync", false}, {Action::pause, "Pause on this device"}}},
      {"resuming",
       with(linked(false), [](auto& c) { c.starting = true; }),
       {{Action::refresh, "Resume sync", false}}},
  };
  for (const auto& c : cases) {
    const CloudSetupContent content = CloudSetupContent::of(c.cloud, "en_US");
    EXPECT_EQ(content.kind, Case::linked) << c.name;
    EXPECT_EQ(content.buttons, c.buttons) << c.name;
    // The lines are the same for all the rows: the encryption note, then the status exactly as the
    // snapshot has it.
    EXPECT_EQ(content.lines, (std::vector<CloudSetupContent::Line>{{encryption, Style::note},
                                                                   {c.cloud.status, Style::plain}}))
        << c.name;
  }
  // Linked, the quiet status is shown as it is.
  CloudSnapshot quiet = linked(true);
  // This is also the status of a default snapshot. An offer leaves it out, but a linked library
  // shows it.
  quiet.status = "Sync is off";
  EXPECT_EQ(CloudSetupContent::of(quiet).lines.back().text, "Sync is off");
  EXPECT_FALSE(CloudSetupContent::discoversWhenShown(quiet));
}

TEST(CloudSetupContent, AnOfferShowsItsWordsTheNotesAndTheAcceptButton) {
  // The offer has 0 bytes to upload, so there is no upload note and three lines are left. The
  // merge below has 2,000 bytes, which adds "Uploads 2 KB".
  CloudSnapshot cloud{
      .offer = CloudSnapshot::Offer{CloudSnapshot::Offer::Action::create, 0, false, "user-1"}};
  CloudSetupContent content = CloudSetupContent::of(cloud, "en_US");
  EXPECT_EQ(content.kind, Case::offer);
  EXPECT_EQ(content.offer, cloud.offer);
  EXPECT_EQ(content.lines,
            (std::vector<CloudSetupContent::Line>{
                {"Sync with iCloud", Style::plain},
                {"Keep chats, drafts, attachments and themes on all your devices.", Style::note},
                {encryption, Style::note}}))
      << "an offer not worth a prompt is still offered here, without its quiet status";
  EXPECT_EQ(content.buttons, (std::vector<Button>{{Action::accept, "Turn On Sync", true}}));

  // A changed offer, a start under way: the upload note, the status line, the button disabled.
  cloud.offer = CloudSnapshot::Offer{CloudSnapshot::Offer::Action::merge, 2'000, true, "user-1"};
  cloud.status = "Your library or iCloud account changed. Review the updated choice.";
  cloud.starting = true;
  content = CloudSetupContent::of(cloud, "en_US");
  ASSERT_EQ(content.lines.size(), 5u);
  EXPECT_EQ(content.lines[3],
            (CloudSetupContent::Line{"Uploads 2 KB of attachments to your iCloud storage.",
                                     Style::note}));
  EXPECT_EQ(content.lines[4], (CloudSetupContent::Line{cloud.status, Style::note}));
  EXPECT_EQ(content.buttons, (std::vector<Button>{{Action::accept, "Merge Libraries", false}}));
  // An offer already at hand does not stop the search, so it can be brought up to date.
  EXPECT_TRUE(CloudSetupContent::discoversWhenShown(cloud));
}

TEST(CloudSetupContent, WithoutAnOfferItShowsProgressOrTheStatusWithTryAgain) {
  // The status is set as well, to show that checking hides it: no line and no button until the
  // check ends.
  CloudSnapshot cloud{.checking = true, .status = "Sign in to iCloud to sync this library."};
  CloudSetupContent content = CloudSetupContent::of(cloud);
  EXPECT_EQ(content.kind, Case::checking);
  EXPECT_TRUE(content.lines.empty());
  EXPECT_TRUE(content.buttons.empty());

  cloud.checking = false;
  content = CloudSetupContent::of(cloud);
  EXPECT_EQ(content.kind, Case::status);
  EXPECT_EQ(content.lines, (std::vector<CloudSetupContent::Line>{{cloud.status, Style::plain}}));
  EXPECT_EQ(content.buttons, (std::vector<Button>{{Action::discover, "Try Again", true}}));

  // A default snapshot shows its quiet status without "Try Again"; the button above came with a
  // status that reports a problem.
  content = CloudSetupContent::of(CloudSnapshot());
  EXPECT_EQ(content.lines, (std::vector<CloudSetupContent::Line>{{"Sync is off", Style::plain}}));
  EXPECT_TRUE(content.buttons.empty());
}

// A held key adds the show button and an awaited key the enter button. Linked, the key button
// comes last, after the pause; not linked, entering the key comes first, before accepting or
// trying again.
TEST(CloudSetupContent, TheKeySheetsAreOfferedWhereTheKeyIsHeldOrAwaited) {
  const Button show{Action::showLibraryKey, "Show library key…", true};
  const Button enter{Action::enterLibraryKey, "Enter library key…", true};
  const std::string waiting(CloudLibraryKey::waitingForKey);
  const CloudSnapshot::Offer restore{CloudSnapshot::Offer::Action::restore, 0, false, "user-1"};
  const struct {
    const char* name;
    CloudSnapshot cloud;
    std::vector<Button> buttons;
    bool discovers;
  } cases[] = {
      {"linked with its key",
       {.linked = true,
        .status = "Connected to iCloud",
        .wasEnabled = true,
        .holdsLibraryKey = true},
       {{Action::pause, "Pause on this device", true}, show},
       false},
      {"linked, the key awaited",
       {.linked = true,
        .status = waiting,
        .wasEnabled = true,
        .needsRetry = true,
        .waitsForLibraryKey = true},
       {{Action::refresh, "Retry iCloud sync", true},
        {Action::pause, "Pause on this device"},
        enter},
       false},
      {"restoring, the key awaited",
       {.offer = restore, .status = waiting, .needsRetry = true, .waitsForLibraryKey = true},
       {enter, {Action::accept, "Open My Library", true}},
       false},
      {"the offer gone, the key awaited",
       {.status = waiting, .needsRetry = true, .waitsForLibraryKey = true},
       {enter, {Action::discover, "Try Again", true}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudSetupContent::of(c.cloud, "en_US").buttons, c.buttons);
    // The unlinked rows are the telling ones: waiting for the key suppresses the search, even with
    // an offer present.
    EXPECT_EQ(CloudSetupContent::discoversWhenShown(c.cloud), c.discovers);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
