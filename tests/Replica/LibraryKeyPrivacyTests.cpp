#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CloudRecordLayout.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// Every way the key could be written down: its bytes, hex, Base64 and the recovery code with and
// without its hyphens. The key id (a digest of the key) may appear; the key may not.
std::vector<std::string> spellings(const CloudLibraryKey& key) {
  const std::string bytes(key.secretBytes());
  std::string code = LibraryKeyRecovery::recoveryCode(key);
  std::string bare = code;
  std::erase(bare, '-');
  return {bytes, hexEncode(bytes), base64Encode(bytes), code, bare};
}

TEST(LibraryKeyPrivacyTest, TheKeyReachesNeitherTheLibraryNorItsTraceNorABackup) {
  testing::TemporaryFolder folder;
  const auto libraryPath = folder / "Quorl.sqlite";
  auto library = Library::open(libraryPath);
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");

  PerformanceTrace trace(folder / "Performance");
  trace.configure(true);

  // Link a library: a key made and stored, its id kept by the library, records sealed.
  MemoryCloudDatabase database;
  const auto keychain = std::make_shared<MemoryKeychain>();
  const auto [key, marker] = CloudLibraryKey::connect(database, "QuorlLibrary", "iCloud.x", "_a",
                                                      std::nullopt, true, {keychain});
  library->query("INSERT OR REPLACE INTO cloud_local(key,value) VALUES('keyID',?)", {key.id()});
  CloudRecordLayout layout("QuorlLibrary", folder / "QuorlSync-staging");
  layout.setLibraryKey(key);
  ReplicaTurn turn;
  turn.chat = "C";
  turn.message = messageNamed("M", std::nullopt, Role::user);
  turn.owner = "R";
  turn.revision = 1;
  (void)layout.sealed(ReplicaRecord{turn});
  (void)layout.sealed(ReplicaRecord{ReplicaRecord::Asset{Library::digest("x"), {"x"}}});
  trace.event("sync.readyUploads");
  ASSERT_TRUE(trace.exportTrace(folder / "trace.jsonl").get());
  (void)BackupWriter(*library).backup(folder / "backup.json", Date{0});
  library.reset();

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string content = testing::readFile(entry.path());
    for (const std::string& spelling : spellings(key)) {
      EXPECT_EQ(content.find(spelling), std::string::npos) << entry.path();
    }
  }
  EXPECT_GE(files, 4u) << "the library, its trace, the backup and the sealed files were searched";
  EXPECT_NE(testing::readFile(libraryPath).find(key.id()), std::string::npos)
      << "the search would have found what the library does hold";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
