/*
 * Runs TraceFiles against a real temporary folder and checks how records become part files, when a
 * new part begins, what pruning removes and what an export holds. Tests wait with sync() or with
 * the future of an export before they read anything appended. Part names begin with a zero-padded
 * second, so sorting by name gives time order; partName() foretells them and leave() plants files
 * of earlier runs. The time in a record decides the name and day of its part, while the manual
 * wall clock tells pruning what the present is.
 */
#include "QuorlCore/Trace/TraceFiles.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;
using testing::jqReads;
using testing::jsonLines;
using testing::keysOf;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::textOf;
using testing::traceParts;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// An exact multiple of 86400 (19676 days), so one second less already falls on the previous UTC
// day.
constexpr double monday = 1'700'006'400; // 2023-11-15 00:00:00 UTC
constexpr std::int64_t MiB = 1024 * 1024;

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// can't be read gives 0 and fails the comparison.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Fractions of a second are cut off, so 12.75 is named as 12. For example, partName(monday, "S",
// 1) gives 1700006400-S-000001.jsonl.
std::string partName(double second, const std::string& session, int part) {
  char name[96];
  std::snprintf(name, sizeof name, "%010lld-%s-%06d.jsonl", static_cast<long long>(second),
                session.c_str(), part);
  return name;
}

class TraceFilesTest : public ::testing::Test {
 protected:
  // Takes the session from `files`, so a record built here equals the one read back from its part.
  TraceRecord record(double time, std::string event = "chat.open") {
    return TraceRecord{.session = files.session(), .time = time, .uptime = 2.5, .event = event};
  }
  // A file as an earlier run would have left it.
  void leave(const std::string& name, std::int64_t size) {
    // The stream is a temporary that closes at the end of its statement, so its one byte is in the
    // file before resize_file sets the length. Large parts are made this way without writing their
    // content.
    fs::create_directories(folder);
    std::ofstream(folder / name).put('\n');
    fs::resize_file(folder / name, static_cast<std::uintmax_t>(size));
  }
  Names names() {
    files.sync();
    Names result;
    for (const auto& part : traceParts(folder)) result.push_back(part.filename().string());
    return result;
  }
  // False means there was nothing to export; a failure comes out of get() as an exception.
  bool exported(const fs::path& to) { return files.exportTo(to).get(); }

  TemporaryFolder temporary;
  fs::path folder = temporary / "data" / "Quorl" / "Performance";
  std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>(
      std::chrono::duration_cast<Instant>(std::chrono::duration<double>(monday + 3600)));
  TraceFiles files{folder, wall};
};

TEST_F(TraceFilesTest, TheFirstRecordOpensAPrivatePartThatBeginsWithTheSessionHeader) {
  EXPECT_FALSE(fs::exists(folder)) << "creating a writer touches no file";
  files.append(record(monday + 12.75));
  // The name holds the whole second of the first record, while the header below keeps the full
  // 12.75.
  ASSERT_EQ(names(), Names{partName(monday + 12, files.session(), 1)});
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_TRUE(fs::exists(folder / "CACHEDIR.TAG")) << "excluded from backups";
  const fs::path part = traceParts(folder).front();
  EXPECT_EQ(modeOf(part), 0600u);

  const auto lines = jsonLines(readFile(part));
  ASSERT_EQ(lines.size(), 2u);
  const auto header = decodeJSON<TraceFiles::Header>(encodeJSON(lines[0]));
  EXPECT_EQ(header.schema, 1);
  EXPECT_EQ(header.event, "session");
  EXPECT_EQ(header.session, files.session());
  EXPECT_EQ(header.time, monday + 12.75);
  EXPECT_FALSE(header.os.empty());
  EXPECT_FALSE(header.device.empty());
  // A record with nothing optional carries exactly these keys.
  EXPECT_EQ(keysOf(lines[1]), (Names{"session", "time", "uptime", "event", "values"}));
  EXPECT_EQ(encodeJSON(*lines[1].object()->find("values")), "{}");
  EXPECT_EQ(decodeJSON<TraceRecord>(encodeJSON(lines[1])), record(monday + 12.75));
}

TEST_F(TraceFilesTest, EveryFieldOfARecordReadsBack) {
  TraceRecord full = record(monday + 1, "reply.firstText");
  full.place = TracePlace{
      .chat = "C", .message = "M", .surface = "transcript", .rows = 12, .activeReplies = 2};
  full.related = "P";
  full.ms = 12.5;
  // The line feed in the key must be written escaped: jsonLines splits at raw line feeds, so
  // otherwise the record would fall into two broken lines.
  full.values = {{"displayedBranch", 1}, {"weird \"key\"\n", -0.25}};
  full.phase = "layout";
  full.sourceVersion = "1.2";
  full.stack = parseJSON(R"({"frames":[1,2.5,"x"],"ok":true})");
  files.append(full);
  files.sync();
  const auto lines = jsonLines(readFile(traceParts(folder).front()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(keysOf(lines[1]), (Names{"session", "time", "uptime", "event", "place", "related", "ms",
                                     "values", "phase", "sourceVersion", "stack"}));
  EXPECT_EQ(decodeJSON<TraceRecord>(encodeJSON(lines[1])), full);
}

TEST_F(TraceFilesTest, ANewUTCDayOpensANewPart) {
  // The two records are 1.5 seconds apart and tiny, so only the change of day can explain the
  // second part. Its number goes on to 2 within the same session.
  files.append(record(monday - 1));
  files.append(record(monday + 0.5));
  const Names parts = names();
  ASSERT_EQ(parts, (Names{partName(monday - 1, files.session(), 1),
                          partName(monday, files.session(), 2)}));
  const auto second = jsonLines(readFile(folder / parts[1]));
  EXPECT_EQ(decodeJSON<TraceFiles::Header>(encodeJSON(second[0])).time, monday + 0.5);
}

TEST_F(TraceFilesTest, APartHoldsUpToExactlyItsLimit) {
  for (int over : {0, 1}) {
    SCOPED_TRACE(over);
    TemporaryFolder other;
    const fs::path where = other / "Performance";
    TraceFiles writer(where, wall);
    TraceRecord first{.session = writer.session(), .time = monday, .event = "a"};
    writer.append(first);
    writer.sync();
    // What the header and the first record take up together, measured because the header's length
    // depends on the machine.
    const auto used = static_cast<std::int64_t>(fs::file_size(traceParts(where).front()));
    TraceRecord filler{.session = writer.session(), .time = monday, .event = "b", .phase = ""};
    // The encoded filler with an empty phase, plus 1 for its line feed. Each 'x' needs no escaping
    // and adds one byte, so the part would come to used + bare + (chunk - used - bare + over),
    // which is chunk + over: exactly full in the first round, one byte too many in the second.
    const auto bare = static_cast<std::int64_t>(encodeJSON(filler).size()) + 1;
    filler.phase =
        std::string(static_cast<std::size_t>(TraceFiles::chunk - used - bare + over), 'x');
    writer.append(filler);
    writer.sync();
    const auto parts = traceParts(where);
    ASSERT_EQ(parts.size(), over ? 2u : 1u);
    if (!over) {
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(parts[0])), TraceFiles::chunk);
    }
  }
}

TEST_F(TraceFilesTest, ARecordLargerThanAPartGetsAPartOfItsOwn) {
  files.append(record(monday + 1));
  TraceRecord huge = record(monday + 2);
  huge.phase = std::string(600 * 1024, 'h');
  files.append(huge);
  files.append(record(monday + 3));
  const Names parts = names();
  // The large record is neither refused nor split. It leaves the first part, follows a header in
  // its own, and the small record after it has to open a third.
  ASSERT_EQ(parts.size(), 3u);
  const auto middle = jsonLines(readFile(folder / parts[1]));
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(textOf(middle[1], "phase").size(), 600u * 1024);
}

TEST_F(TraceFilesTest, RetentionKeepsAWeekWithinTheSizeLimit) {
  const double now = monday + 3600;
  // Every file here is created at the same moment, so the age that pruning goes by can only come
  // from the name.
  const auto stamp = [&](double age) { return partName(now - age, "S", 1); };
  // Newest first: two large parts, one that no longer fits, and an older small one that does.
  leave(stamp(10), 100 * MiB);
  leave(stamp(20), 100 * MiB);
  leave(stamp(30), 80 * MiB);
  leave(stamp(40), 10 * MiB);
  leave(stamp(7 * 86400 + 1), 10);  // a week old
  leave(stamp(7 * 86400 - 60), 10); // not quite
  leave("notes.jsonl", 10);         // no number: neither kept nor deleted
  leave("9999999999-S-000001.txt", 10);
  // The name has the form of a part, so being a link is all that spares it.
  fs::create_symlink(temporary / "nowhere", folder / "9999999999-L-000001.jsonl");
  // From the newest on, 100 + 100 = 200 MiB stay, 80 more would make 280 and go, and 10 more make
  // 210 and stay. A part that doesn't fit is passed over without ending the search, so older,
  // smaller ones still get their chance.
  files.prune();
  EXPECT_EQ(names(),
            (Names{stamp(7 * 86400 - 60), stamp(40), stamp(20), stamp(10), "notes.jsonl"}));
  EXPECT_TRUE(fs::exists(folder / "9999999999-S-000001.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "9999999999-L-000001.jsonl")) << "links are left alone";

  // At a rotation, room for one new part is kept free as well: without it the small part would
  // still fit exactly.
  leave(stamp(5), 46 * MiB);
  // The first record of this writer opens a part and so prunes first. The planted parts now add up
  // to 46 + 100 + 100 + 10 = 256 MiB, and the space reserved for the new part pushes out the 10
  // MiB one. The older part of 10 bytes still fits.
  files.append(record(now));
  const Names after = names();
  EXPECT_EQ(std::count(after.begin(), after.end(), stamp(40)), 0) << "no room left for it";
  EXPECT_EQ(std::count(after.begin(), after.end(), stamp(7 * 86400 - 60)), 1);
  // Four planted parts, the new one and notes.jsonl, which pruning doesn't touch.
  EXPECT_EQ(after.size(), 6u);
}

TEST_F(TraceFilesTest, ExportCopiesEveryKeptPartIntoOnePrivateFile) {
  EXPECT_FALSE(exported(temporary / "none.jsonl")) << "no folder yet";
  EXPECT_FALSE(fs::exists(temporary / "none.jsonl"));
  leave("notes.jsonl", 10);
  // A file without a stamp in its name lies in the folder but doesn't count as a part, so there is
  // still nothing to export.
  EXPECT_FALSE(exported(temporary / "none.jsonl")) << "no kept part";
  EXPECT_FALSE(fs::exists(temporary / "none.jsonl"));

  // An earlier run's part, torn in its last line.
  fs::create_directories(folder);
  std::ofstream(folder / partName(monday, "EARLIER", 1))
      << R"({"schema":1,"event":"session","session":"EARLIER","time":1,"os":"x","device":"y"})"
      << "\n"
      << R"({"session":"EARLIER","time":1,"uptime":1,"event":"torn","values":{}})";
  // The earlier part ends without a line feed, although its last record is whole. The export has
  // to supply one, or the header of this part would land on the same line.
  files.append(record(monday + 5));
  files.append(record(monday + 6, "chat.close"));

  const fs::path to = temporary / "Quorl-performance.jsonl";
  ASSERT_TRUE(exported(to));
  EXPECT_EQ(modeOf(to), 0600u);
  const auto lines = jsonLines(readFile(to));
  Names events;
  for (const auto& line : lines) events.push_back(textOf(line, "event"));
  // Parts follow one another by time and each keeps its own header, so a session line shows where
  // the next run begins.
  EXPECT_EQ(events, (Names{"session", "torn", "session", "chat.open", "chat.close"}));
  EXPECT_TRUE(jqReads(to));

  // An existing file is refused and left as it was.
  std::ofstream(temporary / "taken.jsonl") << "mine";
  EXPECT_THROW(exported(temporary / "taken.jsonl"), AppError);
  EXPECT_EQ(readFile(temporary / "taken.jsonl"), "mine");
}

TEST_F(TraceFilesTest, AFailedWriteFailsTheNextExportOnce) {
  // The folder can't be made: its parent is a file.
  std::ofstream(temporary / "blocked") << "file";
  TraceFiles blocked(temporary / "blocked" / "Performance", wall);
  // append() reports nothing itself; the failure is held until an export asks for its result.
  blocked.append(TraceRecord{.session = blocked.session(), .time = monday, .event = "lost"});
  const std::string failure = messageOf([&] { blocked.exportTo(temporary / "out.jsonl").get(); });
  EXPECT_NE(failure.find("Couldn’t create the folder"), std::string::npos) << failure;
  // The failure was handed out by the export before, so this one finds no parts and returns false.
  EXPECT_FALSE(blocked.exportTo(temporary / "out.jsonl").get());

  // A value JSON can't hold fails the write the same way; the next record starts a new part.
  TraceRecord infinite = record(monday + 1);
  infinite.ms = std::numeric_limits<double>::infinity();
  // Appended first so that a part is already open when the next record fails; the export further
  // down shows that this record survives.
  files.append(record(monday));
  files.append(infinite);
  files.append(record(monday + 2, "after"));
  // Throws although good records are waiting, and leaves no file behind. The same export succeeds
  // the second time because the failure has then been reported.
  EXPECT_THROW(exported(temporary / "first.jsonl"), AppError);
  EXPECT_FALSE(fs::exists(temporary / "first.jsonl"));
  ASSERT_TRUE(exported(temporary / "second.jsonl"));
  Names events;
  for (const auto& line : jsonLines(readFile(temporary / "second.jsonl"))) {
    events.push_back(textOf(line, "event"));
  }
  // The second session header marks the part begun after the failure; the infinite record appears
  // nowhere.
  EXPECT_EQ(events, (Names{"session", "chat.open", "session", "after"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
