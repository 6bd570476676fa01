/*
 * Checks how model identifiers and catalogue names are shortened for display and mapped to icon
 * names. The helper forms() builds a CompactModelName and gathers its four strings into one Forms
 * value, so a test compares them together. The label test feeds several names to
 * CompactModelName::labels, which picks a form for each by comparing the names with one another.
 * The icon tests call static ModelID functions and share nothing with the rest.
 */
#include "QuorlCore/Providers/CompactModelName.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

struct Forms {
  std::string shortForm, family, versioned, dated;
  friend bool operator==(const Forms&, const Forms&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Forms;
// without it a mismatch would print as raw bytes.
std::ostream& operator<<(std::ostream& out, const Forms& f) {
  return out << "{" << f.shortForm << " | " << f.family << " | " << f.versioned << " | " << f.dated
             << "}";
}

Forms forms(std::string_view id, std::optional<std::string_view> name = std::nullopt) {
  CompactModelName n(id, name);
  return {n.shortForm, n.family, n.versioned, n.dated};
}

// A date survives only in the last form: gpt-4o-2024-08-06 is "4o" until dated adds it. Versions
// leave the short form for Claude, Gemini, Kimi and Qwen, but "gpt 5 mini" keeps its number. Sizes
// stay, so qwen3-235b-a22b loses just the 3.
TEST(CompactModelNameTest, FormsOfWellKnownNames) {
  struct Case {
    std::string id;
    std::optional<std::string> name;
    Forms expected;
  };
  for (const Case& c : std::vector<Case>{
           {"anthropic/claude-sonnet-4",
            "Anthropic: Claude Sonnet 4",
            {"sonnet", "claude sonnet", "sonnet 4", "sonnet 4"}},
           {"anthropic/claude-3-5-sonnet-20241022",
            std::nullopt,
            {"sonnet", "claude sonnet", "3 5 sonnet", "3 5 sonnet 20241022"}},
           {"openai/gpt-4o-2024-08-06",
            "OpenAI: GPT-4o (2024-08-06)",
            {"4o", "gpt", "4o", "4o 2024-08-06"}},
           {"openai/gpt-5-mini",
            "OpenAI: GPT-5 Mini",
            {"gpt 5 mini", "gpt", "gpt 5 mini", "gpt 5 mini"}},
           {"google/gemini-2.5-flash",
            "Google: Gemini 2.5 Flash",
            {"gemini flash", "gemini", "gemini 2.5 flash", "gemini 2.5 flash"}},
           {"moonshotai/kimi-k2", "MoonshotAI: Kimi K2", {"kimi", "kimi", "kimi k2", "kimi k2"}},
           {"qwen/qwen3-235b-a22b",
            "Qwen: Qwen3 235B A22B",
            {"qwen 235b a22b", "qwen", "qwen 3 235b a22b", "qwen 3 235b a22b"}},
       }) {
    EXPECT_EQ(forms(c.id, c.name), c.expected) << c.id;
  }
}

TEST(CompactModelNameTest, TheCatalogueNameIsUsedOnlyWhenItSaysMore) {
  // A name equal to the identifier or its last part is ignored.
  EXPECT_EQ(forms("x/deepseek-v3", "x/deepseek-v3"), forms("x/deepseek-v3"));
  EXPECT_EQ(forms("x/deepseek-v3", " deepseek-v3\n"), forms("x/deepseek-v3"));
  // The two checks above only compare calls with each other; this one pins the actual strings.
  EXPECT_EQ(forms("x/deepseek-v3"),
            (Forms{"deepseek v3", "deepseek", "deepseek v3", "deepseek v3"}));
  EXPECT_EQ(forms("@0F8FAD5B-D9CB-469F-A165-70867728950E/llama", "llama").dated, "llama");

  // The variant after ":" joins the words once.
  const Forms free{"4o free", "gpt", "4o free", "4o free"};
  EXPECT_EQ(forms("openai/gpt-4o:free"), free);
  EXPECT_EQ(forms("openai/gpt-4o:free", "GPT-4o (free)"), free);

  // The maker ends at the first colon, even when it is empty, and later colons stay in the name.
  EXPECT_EQ(forms("a/x", ": X").dated, "x");
  EXPECT_EQ(forms("a/x", "A: B: C").dated, "b: c");
  EXPECT_EQ(forms("google/gemini-x", "Nano Banana (Gemini 2.5 Flash Image Preview)").dated,
            "nano banana preview");
}

TEST(CompactModelNameTest, DatesAndVersionsLeaveTheShortForm) {
  // The four digits 0324 count as a date and are missing from versioned, while v3 stays there and
  // leaves the short form.
  EXPECT_EQ(forms("d/deepseek-chat-v3-0324"),
            (Forms{"deepseek chat", "deepseek", "deepseek chat v3", "deepseek chat v3 0324"}));
  EXPECT_EQ(forms("m/model-20250101").dated, "model 20250101");
  EXPECT_EQ(forms("m/model-20250101").versioned, "model");
  // "v" marks a version for most families; "k" and "m" only for their own.
  EXPECT_EQ(forms("a/kimi-v3-k2").shortForm, "kimi v3");
  EXPECT_EQ(forms("a/minimax-m1").shortForm, "minimax");
  // The k2 and m1 that mark versions of Kimi and MiniMax are plain words after llama.
  EXPECT_EQ(forms("a/llama-k2-m1").shortForm, "llama k2 m1");
  // The maker's word "amazon" is dropped from all four forms, so the family is ergo.
  EXPECT_EQ(forms("a/amazon-ergo-1"), (Forms{"ergo", "ergo", "ergo 1", "ergo 1"}));
  // Only separators: the identifier's last part throughout, and no family.
  EXPECT_EQ(forms("a/--__"), (Forms{"--__", "", "--__", "--__"}));
}

TEST(CompactModelNameTest, LabelsMoveOnlySharedFormsToLongerOnes) {
  using Names = std::map<std::string, CompactModelName>;
  using Labels = std::map<std::string, std::string>;
  const std::string sonnet4 = "anthropic/claude-sonnet-4";
  const std::string sonnet37 = "anthropic/claude-3.7-sonnet";
  const std::string gpt = "openai/gpt-4o";
  EXPECT_EQ(CompactModelName::labels(Names{{sonnet4, {sonnet4, "Anthropic: Claude Sonnet 4"}}}),
            (Labels{{sonnet4, "sonnet"}}));
  // Both Claude names shorten to "sonnet", so those two move on to the versioned form; gpt-4o has
  // no rival and keeps "4o".
  EXPECT_EQ(CompactModelName::labels(Names{{sonnet4, {sonnet4, "Anthropic: Claude Sonnet 4"}},
                                           {sonnet37, {sonnet37, "Anthropic: Claude 3.7 Sonnet"}},
                                           {gpt, {gpt, std::nullopt}}}),
            (Labels{{sonnet4, "sonnet 4"}, {sonnet37, "3.7 sonnet"}, {gpt, "4o"}}));
  // Equal in every form: the last parts, then the whole identifiers.
  EXPECT_EQ(CompactModelName::labels(
                Names{{"a/m-1", {"a/m-1", std::nullopt}}, {"b/m-1", {"b/m-1", std::nullopt}}}),
            (Labels{{"a/m-1", "a/m-1"}, {"b/m-1", "b/m-1"}}));
  // The identical names rule out all the forms, but the last parts x and y already differ, so the
  // whole identifiers are not needed.
  EXPECT_EQ(CompactModelName::labels(Names{{"a/x", {"a/x", "Same"}}, {"b/y", {"b/y", "Same"}}}),
            (Labels{{"a/x", "x"}, {"b/y", "y"}}));
}

// openrouter/auto and z-ai/unknown contain no known family, so the provider decides; acme/O4 shows
// that the family is matched whatever its case. With neither, as for an empty identifier, there is
// no icon.
TEST(ModelIconTest, TheFamilyInTheNameWinsOverTheProvider) {
  struct Case {
    std::string id;
    std::optional<std::string> icon;
  };
  for (const Case& c : std::vector<Case>{
           {"x-ai/grok-4", "grok"},
           {"openrouter/auto", "openrouter"},
           {"meta-llama/llama-3.3-70b-instruct", "meta"},
           {"anthropic/claude-3.5-sonnet:free", "claude"},
           {"qwen/qwen3-coder", "qwen"},
           {"openai/o3-mini", "openai"},
           {"acme/O4", "openai"},
           {"unknownmodel", std::nullopt},
           {"z-ai/unknown", "zai"},
           {"@0F8FAD5B-D9CB-469F-A165-70867728950E/mistralai/unknown", "mistral"},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ModelID::iconName(c.id), c.icon) << c.id;
  }
  EXPECT_EQ(ModelID::providerIconName("Meta-Llama"), "meta");
  EXPECT_EQ(ModelID::providerIconName("nobody"), std::nullopt);
}

TEST(ModelIconTest, ProviderIsTheFirstOfTwoParts) {
  EXPECT_EQ(ModelID::provider("openai/gpt-4o"), "openai");
  EXPECT_EQ(ModelID::provider("OpenAI/gpt-4o"), "OpenAI");
  EXPECT_EQ(ModelID::provider("gpt-4o"), std::nullopt);
  EXPECT_EQ(ModelID::provider("openai/"), std::nullopt);
  // The "@" part is removed before the parts are counted, so acme/model leaves acme, and model
  // alone leaves no provider.
  EXPECT_EQ(ModelID::provider("@0F8FAD5B-D9CB-469F-A165-70867728950E/acme/model"), "acme");
  EXPECT_EQ(ModelID::provider("@0F8FAD5B-D9CB-469F-A165-70867728950E/model"), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
