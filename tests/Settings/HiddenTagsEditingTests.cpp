#include "Quorl/Settings/HiddenTagsEditing.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Names = std::vector<std::string>;

// A save that stores the names it is told to, or fails with `failure` while that is set.
struct FakeSave {
  std::vector<std::pair<std::string, Names>> calls;
  Names result;
  std::string failure;

  HiddenTagsEditing::Save save() {
    return [this](std::string_view text, const Names& from) {
      calls.emplace_back(std::string(text), from);
      if (!failure.empty()) throw AppError(failure);
      return result;
    };
  }
};

TEST(HiddenTagsEditingTest, OnlyAChangedTextIsSavedAndComesBackCanonical) {
  FakeSave fake;
  HiddenTagsEditing editing({"medical", "private"}, fake.save());
  EXPECT_EQ(editing.text(), "medical, private");
  EXPECT_FALSE(editing.dirty());
  EXPECT_FALSE(editing.commit());

  editing.setText("medical, privat");
  editing.setText("medical, private");
  EXPECT_FALSE(editing.dirty()) << "restoring the text exactly is clean again";
  EXPECT_FALSE(editing.commit());
  EXPECT_TRUE(fake.calls.empty());

  editing.setText("medical,private");
  EXPECT_TRUE(editing.dirty()) << "spacing counts as an edit";
  fake.result = {"medical", "private"};
  EXPECT_TRUE(editing.commit());
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0],
            (std::pair<std::string, Names>{"medical,private", {"medical", "private"}}));
  EXPECT_EQ(editing.text(), "medical, private");
  EXPECT_FALSE(editing.dirty());

  HiddenTagsEditing empty({}, fake.save());
  EXPECT_EQ(empty.text(), "") << "no hidden tags: an empty field with its placeholder";
}

TEST(HiddenTagsEditingTest, AFailureKeepsTheEditAndItsNamesUntilALaterSuccess) {
  FakeSave fake;
  HiddenTagsEditing editing({"a"}, fake.save());
  editing.setText("a, \"b");
  fake.failure = "Close the quoted tag name.";
  editing.commit();
  EXPECT_EQ(editing.error(), "Close the quoted tag name.");
  EXPECT_EQ(editing.text(), "a, \"b");
  EXPECT_TRUE(editing.dirty());

  // Names stored elsewhere leave a dirty text and its older names alone.
  editing.follow({"a", "z"});
  EXPECT_EQ(editing.text(), "a, \"b");
  EXPECT_EQ(editing.original(), Names{"a"});
  EXPECT_EQ(editing.error(), "Close the quoted tag name.");

  fake.failure.clear();
  fake.result = {"a", "b"};
  editing.setText("a, b");
  editing.commit();
  EXPECT_EQ(fake.calls.back().second, Names{"a"}) << "the save gets the names the edit began from";
  EXPECT_EQ(editing.error(), "");
  EXPECT_EQ(editing.text(), "a, b");
}

TEST(HiddenTagsEditingTest, NewNamesReplaceACleanTextAndClearTheError) {
  FakeSave fake;
  HiddenTagsEditing editing({"a"}, fake.save());
  editing.setText("b");
  fake.failure = "No.";
  editing.commit();
  editing.setText("a");
  ASSERT_FALSE(editing.dirty());
  EXPECT_EQ(editing.error(), "No.");
  editing.follow({"a", "x, y"});
  EXPECT_EQ(editing.text(), "a, \"x, y\"");
  EXPECT_EQ(editing.error(), "");
  // The same names passed again change nothing.
  editing.setText("a, \"x, y\"");
  editing.follow({"a", "x, y"});
  EXPECT_EQ(editing.original(), (Names{"a", "x, y"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
