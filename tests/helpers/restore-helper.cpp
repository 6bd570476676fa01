// Restores a backup into a library and, still inside the restore's transaction, reports how many
// chats it added and waits to be killed: the test then checks that nothing of it remains.

#include "QuorlCore/Archive/Restore.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto library = quorl::Library::open(argv[1]);
  quorl::ArchiveFile archive(argv[2]);
  quorl::Restore(*library).restore(archive, quorl::Date::fromUnix(1'800'000'000), {}, [&] {
    auto rows = library->query("SELECT count(*) FROM chat WHERE id!='mine'");
    std::printf("restored %s chats, waiting\n", rows.front().front().value_or("?").c_str());
    std::fflush(stdout);
    for (;;) ::pause();
  });
  return 0;
}
