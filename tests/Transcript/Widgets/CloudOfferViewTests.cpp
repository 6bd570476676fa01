/*
 * Checks that the offer view follows the cloud state pushed through a fake binding and sends
 * clicks back to it as calls. Each test sets a whole snapshot, so a field left out falls back to
 * its default: that is how a prompt or a status goes away. The fake records the calls in order,
 * and the view shows itself only while the snapshot carries a prompt.
 */
#include "Quorl/Transcript/Widgets/CloudOfferView.hpp"

#include "tests/Workspace/CloudTestSupport.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeCloud;
using Offer = CloudSnapshot::Offer;

// The 3'400'000 bytes here are what the prompt's sentence shows as 3.4 MB.
const Offer merge{Offer::Action::merge, 3'400'000, true, "user-1"};

QStringList shownTexts(QWidget& view) {
  QStringList texts;
  // isVisibleTo() asks whether the label would show if the view did, so this works on a view that
  // was never shown.
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

TEST(CloudOfferView, ShowsThePromptAndItsButtonsAcceptAndDecline) {
  FakeCloud cloud;
  CloudOfferView view(cloud.binding());
  EXPECT_TRUE(view.isHidden());
  EXPECT_FALSE(view.offering());

  // An offer that is not worth a prompt shows nothing here.
  cloud.set({.offer = Offer{Offer::Action::create, 0, false, "user-1"}});
  // The snapshot has an offer but no prompt, and the prompt decides.
  EXPECT_FALSE(view.offering());

  cloud.set({.offer = merge, .prompt = merge});
  ASSERT_TRUE(view.offering());
  EXPECT_FALSE(view.isHidden());
  const QStringList texts = shownTexts(view);
  EXPECT_TRUE(texts.contains("You have a library in iCloud too"));
  EXPECT_TRUE(texts.contains("Uploads 3.4 MB of attachments to your iCloud storage."));
  EXPECT_TRUE(texts.contains("Merge Libraries"));
  EXPECT_FALSE(view.statusLine()->isVisibleTo(&view)) << "no line for the quiet status";
  EXPECT_EQ(view.declineButton()->text(), "Keep Separate");

  // The snapshot does not change between the two clicks, so the decline button still answers after
  // the accept.
  QTest::mouseClick(view.acceptButton(), Qt::LeftButton);
  QTest::mouseClick(view.declineButton(), Qt::LeftButton);
  EXPECT_EQ(cloud.calls, (std::vector<std::string>{"start", "keepLocal"}));
  EXPECT_EQ(cloud.started, merge);
}

TEST(CloudOfferView, WhileStartingBothButtonsWaitAndTheStatusShows) {
  FakeCloud cloud;
  // Set before the view exists, so the view has to read the state it finds and not wait for a
  // change.
  cloud.state = {.offer = merge, .prompt = merge};
  CloudOfferView view(cloud.binding());
  cloud.set({.offer = merge, .prompt = merge, .starting = true, .status = "Connecting to iCloud"});
  EXPECT_FALSE(view.acceptButton()->isEnabled());
  EXPECT_FALSE(view.declineButton()->isEnabled());
  EXPECT_TRUE(view.statusLine()->isVisibleTo(&view));
  EXPECT_EQ(view.statusLine()->text(), "Connecting to iCloud");
  // A disabled button drops the click, so no second start reaches the cloud.
  QTest::mouseClick(view.acceptButton(), Qt::LeftButton);
  EXPECT_TRUE(cloud.calls.empty());

  // A failed start leaves the prompt and its sentence; the user may accept again.
  cloud.set({.offer = merge, .prompt = merge, .status = "The server could not be reached."});
  EXPECT_TRUE(view.acceptButton()->isEnabled());
  EXPECT_EQ(view.statusLine()->text(), "The server could not be reached.");
}

TEST(CloudOfferView, LeavesWhenThePromptGoesAtOnceWithReducedMotion) {
  for (const bool reduce : {true, false}) {
    FakeCloud cloud;
    cloud.state = {.offer = merge, .prompt = merge};
    CloudOfferView view(cloud.binding());
    view.setReduceMotion(reduce);
    view.show();
    QCoreApplication::processEvents();
    cloud.set({.linked = true, .status = "Connected to iCloud", .wasEnabled = true});
    EXPECT_FALSE(view.offering());
    EXPECT_EQ(view.isHidden(), reduce) << "a fade keeps it a moment without reduced motion";
    // Waits for the fade to finish, at most 3 seconds. With reduced motion the view is already
    // hidden and the loop does not run.
    QElapsedTimer waited;
    waited.start();
    while (!view.isHidden() && waited.elapsed() < 3000) QTest::qWait(20);
    EXPECT_TRUE(view.isHidden());
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
