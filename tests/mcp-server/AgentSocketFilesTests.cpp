/*
 * Checks how a path on disk becomes an attachment for a send. readAgentFile settles what may be
 * read and how much of it; agentAttachment then turns the bytes and the file's name into a
 * PortableFile, into none for something that can't be attached, or into a thrown sentence. The
 * tests make real files, and a FIFO, in a temporary folder.
 */
#include "mcp-server/AgentSocketFiles.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorl {
namespace {

using testing::messageOf;
using testing::TemporaryFolder;

// The stream is a temporary, so it is flushed and closed when the statement ends and the caller
// can read the file at once.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AgentSocketFiles, OnlyRegularFilesAreReadAndNeverBeyondTheLimit) {
  TemporaryFolder folder;
  const auto fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO: a blocking open would wait here forever.
  EXPECT_EQ(readAgentFile(fifo, 100), std::nullopt);
  EXPECT_EQ(readAgentFile("/dev/zero", 100), std::nullopt);
  EXPECT_EQ(readAgentFile(folder.path(), 100), std::nullopt);
  EXPECT_EQ(readAgentFile(folder / "missing", 100), std::nullopt);

  write(folder / "big", std::string(200000, 'b'));
  // One byte past the limit comes back, 101 for a limit of 100, so a caller can tell a file that
  // is too long from one that just fills the limit.
  EXPECT_EQ(readAgentFile(folder / "big", 100)->size(), 101u);
  EXPECT_EQ(readAgentFile(folder / "big", 1'000'000)->size(), 200000u);
  write(folder / "empty", "");
  EXPECT_EQ(readAgentFile(folder / "empty", 100), std::string());
  // A FIFO named as an attachment is simply not a file to attach.
  EXPECT_EQ(agentAttachment(fifo, 100), std::nullopt);
}

TEST(AgentSocketFiles, EachFileBecomesTheAttachmentItIs) {
  TemporaryFolder folder;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50, 'p');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PortableFile> expected;
    const char* error;
  };
  // A picture is known by its first bytes, whatever its name, and carries no kind; the other
  // attachments here get theirs from the name and content. An empty error means that nothing is
  // thrown.
  const Case cases[] = {
      {"notes.md", "# Notes\n", PortableFile{"notes.md", Attachment::Kind::text, "# Notes\n"}, ""},
      {"shot.png", png, PortableFile{"shot.png", std::nullopt, png}, ""},
      {"shot.dat", png, PortableFile{"shot.dat", std::nullopt, png}, ""},
      {"report.PDF", "%PDF-1.7", PortableFile{"report.PDF", Attachment::Kind::pdf, "%PDF-1.7"}, ""},
      {"take.aif", "FORM", PortableFile{"take.aif", Attachment::Kind::audio, "FORM"}, ""},
      {"blob.bin", std::string("a\0b", 3), std::nullopt, ""},
      {"latin1.txt", "caf\xe9", std::nullopt, ""},
      {"empty.txt", "", std::nullopt, ""},
      {"huge.txt", std::string(2'000'001, 't'), std::nullopt, "huge.txt exceeds the 2 MB limit"},
      {"voice.opus", "OggS", std::nullopt, "Audio must be wav, mp3, aiff, aac, ogg, flac, m4a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(folder / c.name, c.bytes);
    // Stays none when agentAttachment throws, as the assignment is then never reached.
    std::optional<PortableFile> file;
    EXPECT_EQ(messageOf([&] { file = agentAttachment(folder / c.name, 1000); }),
              *c.error ? c.error : "(no error)");
    EXPECT_EQ(file, c.expected);
  }
  // A picture over what is left of the send's budget.
  EXPECT_EQ(messageOf([&] { (void)agentAttachment(folder / "shot.png", 10); }),
            "The attachments exceed the socket request limit of 64 MiB encoded");
}

} // namespace
} // namespace quorl
