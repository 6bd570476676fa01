/*
 * Checks the Markdown text that a list of messages turns into: a heading for each message, then
 * its text, pictures, attached files and sources. The tests build messages by hand and pass them
 * to render with the known connections and a lookup from picture id to path. They compare the
 * whole string, so blank lines and order count too, or expect the lookup's exception.
 */
#include "QuorlCore/Rendering/MarkdownTranscript.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const MarkdownTranscript::ImageURL kNoImages = [](const std::string&) {
  return std::optional<std::string>();
};

TEST(MarkdownTranscript, SectionsWithPicturesFilesAndSources) {
  Message prompt{.role = Role::user, .text = "Look at this"};
  prompt.info.images = std::vector<std::string>{"pic-1", "pic-2"};
  prompt.info.files = std::vector<Attachment>{Attachment{.name = "notes.txt"}};
  Message reply{.role = Role::assistant,
                .text = "<think>\nhmm\n</think>\nThe answer",
                .model = "anthropic/claude-sonnet-4"};
  reply.info.sources = std::vector<Source>{
      {"https://www.example.com/a", std::nullopt},
      {"not a url", std::nullopt},
      {"https://b.example", std::string("www.Titled")},
  };
  // Only pic-1 resolves, so pic-2 leaves no image line in the result.
  const auto images = [](const std::string& id) {
    return id == "pic-1" ? std::optional<std::string>("pictures/1.png") : std::nullopt;
  };
  EXPECT_EQ(MarkdownTranscript::render({prompt, reply}, {}, images),
            "## you\n\nLook at this\n\n![Image](pictures/1.png)\n\nAttached: notes.txt\n\n"
            "## claude-sonnet-4\n\nThe answer\n\nSources:\n"
            "- [example.com](https://www.example.com/a)\n- [not a url](not a url)\n"
            "- [www.Titled](https://b.example)");
}

TEST(MarkdownTranscript, EdgeCases) {
  EXPECT_EQ(MarkdownTranscript::render({}, {}, kNoImages), "");
  EXPECT_EQ(MarkdownTranscript::render({Message{.role = Role::user}}, {}, kNoImages), "## you\n\n");

  // Unlike the assistant's reply above, a system message keeps its think block.
  Message system{.role = Role::system, .text = "<think>\nkept\n</think>", .model = "openai/gpt-5"};
  Message empty{.role = Role::user, .text = "x"};
  // A list that is set but empty must not bring out a "Sources:" line.
  empty.info.sources = std::vector<Source>{};
  EXPECT_EQ(MarkdownTranscript::render({system, empty}, {}, kNoImages),
            "## gpt-5\n\n<think>\nkept\n</think>\n\n## you\n\nx");

  const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string other = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  Message custom{.role = Role::assistant, .text = "hi", .model = "@" + id + "/llama"};
  EXPECT_EQ(MarkdownTranscript::render({custom}, {}, kNoImages),
            "## llama · Unavailable connection\n\nhi");
  // The two names differ only in case, which is too close to tell them apart, so the heading adds
  // the first eight characters of the id.
  const std::vector<ChatConnection> connections = {{.id = id, .name = "Home"},
                                                   {.id = other, .name = "home"}};
  EXPECT_EQ(MarkdownTranscript::render({custom}, connections, kNoImages),
            "## llama · Home (0F8FAD5B)\n\nhi");

  Message picture{.role = Role::user};
  picture.info.images = std::vector<std::string>{"p"};
  // A failing lookup must end the rendering with its own error; a lookup that returns nothing
  // merely drops the picture.
  EXPECT_THROW(MarkdownTranscript::render({picture}, {},
                                          [](const std::string&) -> std::optional<std::string> {
                                            throw AppError("The picture could not be read.");
                                          }),
               AppError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
