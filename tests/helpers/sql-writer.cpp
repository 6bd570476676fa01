// Runs one SQL statement on a library over a plain SQLite connection, as any other program on the
// machine might, and prints "done" once it is committed.
//
// sql-writer LIBRARY SQL [TEXT-ARGUMENT...]

#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sql-writer LIBRARY SQL [TEXT-ARGUMENT...]\n");
    return 2;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr);
  if (result == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    result = sqlite3_prepare_v2(db, argv[2], -1, &statement, nullptr);
  }
  for (int i = 3; result == SQLITE_OK && i < argc; ++i) {
    result = sqlite3_bind_text(statement, i - 2, argv[i], -1, SQLITE_STATIC);
  }
  if (result == SQLITE_OK) {
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  }
  if (result != SQLITE_DONE) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (result != SQLITE_DONE) return 1;
  std::printf("done\n");
  return 0;
}
