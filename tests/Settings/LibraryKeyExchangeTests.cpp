#include "Quorl/Settings/LibraryKeyExchange.hpp"

#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Recovery = LibraryKeyRecovery;

// A submit that keeps its answer for the test to give.
struct Checker {
  std::vector<std::string> asked;
  std::function<void(std::optional<std::string>)> answer;
  LibraryKeyEntry::Submit submit() {
    return [this](std::string text, std::function<void(std::optional<std::string>)> done) {
      asked.push_back(std::move(text));
      answer = std::move(done);
    };
  }
};

TEST(LibraryKeyDisplayTest, ShowsTheCodeOnTwoLinesAndSavesAKeyFileThatReadsBack) {
  const CloudLibraryKey key = CloudLibraryKey::random();
  const LibraryKeyDisplay display(key);
  EXPECT_EQ(display.code(), Recovery::recoveryCode(key));
  const std::string shown = display.shownCode();
  ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  EXPECT_EQ(shown.find('\n'), 34u);
  std::string joined = shown;
  joined.replace(joined.find('\n'), 1, "-");
  EXPECT_EQ(joined, display.code());

  testing::TemporaryFolder folder;
  EXPECT_EQ(display.saveKeyFile(folder / "key.txt"), std::nullopt);
  EXPECT_EQ(Recovery::readKeyFile(folder / "key.txt"), key);
  const auto failure = display.saveKeyFile(folder / "missing" / "key.txt");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
}

TEST(LibraryKeyEntryTest, ATypoIsToldAtOnceAndOnlyAWellSpelledKeyIsHandedOver) {
  const std::string code = Recovery::recoveryCode(CloudLibraryKey::random());
  std::string typo = code;
  typo[0] = typo[0] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c :
       {Case{"hello", std::string(Recovery::notAKey)}, Case{typo, std::string(Recovery::typo)}}) {
    Checker checker;
    LibraryKeyEntry entry(checker.submit());
    entry.setText(c.text);
    bool taken = false;
    entry.submit([&] { taken = true; });
    EXPECT_TRUE(checker.asked.empty()) << c.text;
    EXPECT_EQ(entry.error(), c.error);
    EXPECT_FALSE(taken);
    EXPECT_EQ(entry.text(), c.text);
    // Typing again clears the sentence.
    entry.setText(code);
    EXPECT_EQ(entry.error(), "");
  }

  Checker checker;
  LibraryKeyEntry entry(checker.submit());
  EXPECT_FALSE(entry.canSubmit());
  entry.setText("  \n ");
  EXPECT_FALSE(entry.canSubmit());
  entry.setText(code);
  bool taken = false;
  entry.submit([&] { taken = true; });
  ASSERT_EQ(checker.asked, std::vector<std::string>{code});
  EXPECT_TRUE(entry.busy());
  EXPECT_FALSE(entry.canSubmit());
  entry.submit([&] { taken = true; });
  EXPECT_EQ(checker.asked.size(), 1u) << "nothing else is submitted while a key is checked";

  checker.answer(std::string(Recovery::otherLibrary));
  EXPECT_FALSE(entry.busy());
  EXPECT_FALSE(taken);
  EXPECT_EQ(entry.error(), Recovery::otherLibrary);
  EXPECT_EQ(entry.text(), code);

  entry.submit([&] { taken = true; });
  checker.answer(std::nullopt);
  EXPECT_TRUE(taken);
  EXPECT_EQ(entry.error(), "");
}

TEST(LibraryKeyEntryTest, AKeyFileFillsTheFieldAndAnUnreadableOneSaysWhy) {
  const CloudLibraryKey key = CloudLibraryKey::random();
  testing::TemporaryFolder folder;
  Recovery::writeKeyFile(folder / "key.txt", key);
  std::ofstream(folder / "other.txt") << "a shopping list";

  Checker checker;
  LibraryKeyEntry entry(checker.submit());
  entry.setText("typed");
  entry.takeKeyFile(folder / "other.txt");
  EXPECT_EQ(entry.error(), Recovery::notAKey);
  EXPECT_EQ(entry.text(), "typed");
  entry.takeKeyFile(folder / "gone.txt");
  EXPECT_TRUE(entry.error().starts_with("Couldn’t read the library key file: ")) << entry.error();
  entry.takeKeyFile(folder / "key.txt");
  EXPECT_EQ(entry.error(), "");
  EXPECT_EQ(entry.text(), Recovery::recoveryCode(key));
}

TEST(LibraryKeyEntryTest, AnAnswerAfterTheSheetClosedIsIgnored) {
  Checker checker;
  auto entry = std::make_unique<LibraryKeyEntry>(checker.submit());
  entry->setText(Recovery::recoveryCode(CloudLibraryKey::random()));
  bool taken = false;
  entry->submit([&] { taken = true; });
  entry.reset();
  checker.answer(std::nullopt);
  EXPECT_FALSE(taken);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
