/*
 * Checks how a file on disk becomes a portable attachment, how that attachment travels as JSON,
 * and how attachment bytes are put in a temporary copy for as long as its owner lives. Reading has
 * three outcomes that the tests keep apart: a file with its kind, nullopt for something that can't
 * be attached, and an exception whose message is compared word for word. A file without a kind is
 * a picture. The fixture supplies a folder for the files.
 */
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::drawPicture;
using testing::messageOf;
using testing::TemporaryFolder;

class PortableFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = folder / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TemporaryFolder folder;
};

TEST_F(PortableFileTest, AFileIsReadAsTheKindItsNameAndContentSay) {
  const std::string utf8 = "Grüße, 日本\n";
  // Together with the ending this makes exactly textLimit bytes. The limit counts bytes and not
  // characters, and one more "b" goes over it.
  std::string exact(PortableFile::textLimit - utf8.size(), 'a');
  exact += utf8;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Attachment::Kind> kind;
    // Empty when reading should succeed. For rows with a message the kind isn't compared.
    std::string failure;
  };
  // The PDF and AIF rows show that a known extension decides whatever its case and whatever the
  // content. The script has no extension, so its content makes it text.
  const std::vector<Case> cases{
      {"Report.PDF", "whatever the content", Attachment::Kind::pdf, ""},
      {"Song.AIF", "FORM....AIFF", Attachment::Kind::audio, ""},
      {"voice.opus", "OggS", std::nullopt, "Audio must be wav, mp3, aiff, aac, ogg, flac, m4a"},
      {"notes.txt", exact, Attachment::Kind::text, ""},
      {"long.txt", exact + "b", std::nullopt, "long.txt exceeds the 2 MB limit"},
      {"huge.pdf", std::string(PortableFile::fileLimit + 1, '%'), std::nullopt,
       "huge.pdf exceeds the 20 MB limit"},
      {"script", "#!/bin/sh\necho hi\n", Attachment::Kind::text, ""},
  };
  for (const Case& c : cases) {
    const auto path = write(c.name, c.bytes);
    std::optional<PortableFile> file;
    // messageOf gives "(no error)" when nothing is thrown, so one comparison serves both kinds of
    // row.
    EXPECT_EQ(messageOf([&] { file = PortableFile::read(path); }),
              c.failure.empty() ? "(no error)" : c.failure)
        << c.name;
    if (!c.failure.empty()) continue;
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->kind, c.kind) << c.name;
    EXPECT_EQ(file->data, c.bytes) << c.name;
  }
}

TEST_F(PortableFileTest, WhatIsNeitherPictureNorTextIsLeftOut) {
  std::filesystem::create_directory(folder / "folder.txt");
  ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
  // A name ending in .txt doesn't help any of these: each gives nullopt without an exception. The
  // zero byte needs an explicit length of 3 to get into the file, and the lone \xe9 opens a UTF-8
  // sequence that never continues.
  const std::vector<std::filesystem::path> paths{
      folder / "folder.txt",
      // Opening a pipe without a writer must not wait for one.
      folder / "pipe.txt",
      write("empty.txt", ""),
      write("zero.txt", std::string("a\0b", 3)),
      write("latin1.txt", "caf\xe9"),
      // An encoded surrogate and an overlong slash are not UTF-8 either.
      write("surrogate.txt", "\xed\xa0\x80"),
      write("overlong.txt", "\xc0\xaf"),
      write("noise.bin", "\x01\x02\xff\xfe binary"),
      // Not a picture and far too long for text: no error, as nothing said it was text.
      write("large.bin", std::string(PortableFile::textLimit + 1, 'x')),
  };
  for (const auto& path : paths) {
    std::optional<PortableFile> file;
    EXPECT_EQ(messageOf([&] { file = PortableFile::read(path); }), "(no error)") << path;
    EXPECT_FALSE(file) << path;
  }
  // A file that isn't there is an error, unlike one that merely can't be attached.
  EXPECT_EQ(messageOf([&] { (void)PortableFile::read(folder / "missing.txt"); }),
            "Couldn’t read “missing.txt”: No such file or directory");
}

TEST_F(PortableFileTest, APictureIsCarriedInTheFormKeptForIt) {
  const std::string png =
      drawPicture({.width = 200, .height = 150, .noise = 40, .profile = true}, ".png");
  const auto file = PortableFile::read(write("photo.png", png));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, std::nullopt);
  // The PNG is large and has a profile, so what is carried is the lossless WebP made by stored()
  // and not the bytes on disk.
  EXPECT_EQ(file->data, Picture::stored(png));
  EXPECT_TRUE(Picture::isLosslessWebP(file->data));

  const std::string json = encodeJSON(*file);
  // For a picture the key is left out rather than written as null.
  EXPECT_EQ(json.find("\"kind\""), std::string::npos);
  EXPECT_EQ(decodeJSON<PortableFile>(json), *file);

  // Content the rules can't read goes to the application's own reader first.
  const auto pasted = PortableFile::read(write("clip", "\x01private clipboard format"),
                                         [](std::string_view bytes) -> std::optional<std::string> {
                                           if (bytes.starts_with("\x01private")) return "image";
                                           return std::nullopt;
                                         });
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->kind, std::nullopt);
  // What the reader returns is carried as it is, even though "image" is not a picture.
  EXPECT_EQ(pasted->data, "image");

  // Too many pixels is reported to the caller instead of leaving the file out silently.
  EXPECT_EQ(messageOf([&] {
              (void)PortableFile::read(write("bomb.png", testing::bombPNG(12000, 12000)));
            }),
            "“bomb.png” has too many pixels to attach as a picture.");
}

TEST(PortableFileJSON, TheKindIsOneOfThreeTextsOrAbsentForAPicture) {
  // The data is base64, so "aGk=" is "hi". Unknown keys such as "extra" are ignored.
  const auto text = decodeJSON<PortableFile>(R"({"name":"a.txt","kind":"text","data":"aGk=",)"
                                             R"("extra":1})");
  EXPECT_EQ(text, (PortableFile{"a.txt", Attachment::Kind::text, "hi"}));
  EXPECT_EQ(decodeJSON<PortableFile>(R"({"name":"p","kind":null,"data":""})").kind, std::nullopt);
  EXPECT_EQ(encodeJSON(PortableFile{"a.pdf", Attachment::Kind::pdf, "hi"}),
            R"({"name":"a.pdf","kind":"pdf","data":"aGk="})");
  // In turn: an unknown kind, no data, no name, and data with a space in its base64.
  for (const char* json : {R"({"name":"v","kind":"video","data":""})", R"({"name":"v"})",
                           R"({"kind":"text","data":""})", R"({"name":"v","data":"a G"})"}) {
    EXPECT_THROW(decodeJSON<PortableFile>(json), JSONError) << json;
  }
}

TEST_F(PortableFileTest, TemporaryCopiesArePrivateAndGoneWithTheirOwner) {
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because setenv may invalidate the pointer that getenv returned; nullopt
  // remembers that the variable wasn't set.
  const std::optional<std::string> runtime =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  std::filesystem::path made;
  {
    const TemporaryCopy copy("secret", "../../etc/passwd");
    made = copy.path();
    // Only the last part of the given name is used, so the dots can't lead out of the copy's own
    // folder.
    EXPECT_EQ(made.filename(), "passwd");
    EXPECT_EQ(made.parent_path().parent_path(), folder.path());
    EXPECT_TRUE(made.parent_path().filename().string().starts_with("Quorl-"));
    struct stat status {};
    ASSERT_EQ(::stat(made.parent_path().c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner and
    // none for others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::ifstream in(made);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  }
  // The owner's destructor removes the folder as well as the file in it.
  EXPECT_FALSE(std::filesystem::exists(made.parent_path()));

  // "/" has no last part, so a fixed name stands in. Without a name the content decides the
  // extension, with .png for bytes that aren't recognised. Each copy is a temporary, gone at the
  // end of its statement.
  EXPECT_EQ(TemporaryCopy("x", "/").path().filename(), "Attachment");
  EXPECT_EQ(TemporaryCopy(drawPicture({}, ".heic")).path().filename(), "Image.heic");
  EXPECT_EQ(TemporaryCopy("not a picture").path().filename(), "Image.png");

  ::setenv("XDG_RUNTIME_DIR", (folder / "missing").c_str(), 1);
  EXPECT_TRUE(messageOf([] {
                TemporaryCopy("x", "a.txt");
              }).starts_with("Couldn’t make a folder for a copy of the attachment: "));
  // The environment belongs to the whole process, so later tests must find it as it was, including
  // not set at all.
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // The copies above were made inside this folder, so any that outlived its owner would be counted
  // here.
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++left;
  }
  EXPECT_EQ(left, 0u) << "nothing stays behind";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
