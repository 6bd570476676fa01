#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Runs/RunAttachments.hpp"
#include "tests/Platform/QueueRunning.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Outcome = RunAttachment::Outcome;

// Two replies of one send start on threads of their own and ask for the same capture while its
// producer is still running; `release` lets the producer finish once both have asked.
struct TwoReplies {
  ManualScheduler main;
  std::atomic<int> runs = 0;
  std::promise<void> bothAsked;
  std::shared_future<void> release = bothAsked.get_future().share();
  std::vector<Outcome> outcomes;

  RequestAttachment::Producer gated(std::function<WirePart()> make) {
    return [this, make] {
      ++runs;
      release.wait();
      return make();
    };
  }

  void resolveTogether(RunAttachment& capture) {
    auto reply = [&] {
      capture.resolve(main, [this](Outcome outcome) { outcomes.push_back(std::move(outcome)); });
    };
    std::thread first(reply);
    std::thread second(reply);
    first.join();
    second.join();
    bothAsked.set_value();
    ASSERT_TRUE(testing::runUntil(main, [&] { return outcomes.size() == 2; }));
  }
};

TEST(RunAttachmentTest, RepliesAskingAtOnceShareOneMaking) {
  TwoReplies replies;
  const WirePart pdf{WirePart::PDF{"Report.pdf", "data:application/pdf;base64,JVBERg=="}};
  RunAttachment capture(replies.gated([&] { return pdf; }));
  replies.resolveTogether(capture);
  ASSERT_EQ(replies.outcomes.size(), 2U);

  EXPECT_EQ(replies.runs, 1);
  for (Outcome& outcome : replies.outcomes) EXPECT_EQ(outcome.value(), pdf);
  // A reply that starts later gets the part made before.
  EXPECT_EQ(capture.part(), pdf);
  EXPECT_EQ(replies.runs, 1);
}

TEST(RunAttachmentTest, AFailedMakingFailsEveryReplyWithTheSameError) {
  TwoReplies replies;
  RunAttachment capture(replies.gated(
      []() -> WirePart { throw AppError("Report.pdf couldn't be prepared for sending."); }));
  replies.resolveTogether(capture);
  ASSERT_EQ(replies.outcomes.size(), 2U);

  EXPECT_EQ(replies.runs, 1);
  ASSERT_FALSE(replies.outcomes[0].ok());
  ASSERT_FALSE(replies.outcomes[1].ok());
  EXPECT_EQ(replies.outcomes[0].error(), replies.outcomes[1].error());
  for (Outcome& outcome : replies.outcomes) {
    EXPECT_EQ(testing::messageOf([&] { (void)outcome.value(); }),
              "Report.pdf couldn't be prepared for sending.");
  }
  EXPECT_EQ(testing::messageOf([&] { (void)capture.part(); }),
            "Report.pdf couldn't be prepared for sending.");
  EXPECT_EQ(replies.runs, 1);
}

TEST(RunAttachmentsTest, EachAttachmentIsReadOnceAndMissingOnesAreNotKept) {
  auto library = Library::open(std::nullopt);
  const std::string bytes = "%PDF-1.4 bytes";
  const std::string id = AttachmentStore(*library).store(bytes);
  const RequestAttachment pdf =
      RequestAttachment::file(RequestAttachment::Kind::pdf, {id, "a.pdf", Attachment::Kind::pdf});

  RunAttachments captures;
  const std::shared_ptr<RunAttachment> first = captures.capture(pdf, *library);
  // Once read, the bytes are no longer needed from the library.
  library->query("DELETE FROM asset WHERE id=?", {id});
  EXPECT_EQ(captures.capture(pdf, *library), first);
  EXPECT_EQ(first->part(), (WirePart{WirePart::PDF{"a.pdf", "data:application/pdf;base64," +
                                                                base64Encode(bytes)}}));

  // The same bytes sent as text are another attachment, read on their own: gone now, so the
  // capture fails and nothing is kept, and a later capture reads the library again.
  const RequestAttachment asText =
      RequestAttachment::file(RequestAttachment::Kind::text, {id, "a.pdf", Attachment::Kind::pdf});
  EXPECT_EQ(testing::messageOf([&] { (void)captures.capture(asText, *library); }),
            "Missing attachment " + id);
  EXPECT_EQ(captures.size(), 1U);
  AttachmentStore(*library).store(bytes);
  EXPECT_EQ(captures.capture(asText, *library)->part(),
            (WirePart{WirePart::Text{"<file name=\"a.pdf\">\n%PDF-1.4 bytes\n</file>"}}));
  EXPECT_EQ(captures.size(), 2U);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
