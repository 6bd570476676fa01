/*
 * Gives a test its own empty SQLite database in memory, held open for the life of the fixture
 * object. Statements without results go through exec, and column reads one result column back as
 * text. Failures to open, run or prepare are thrown as std::runtime_error, so a test can expect a
 * schema text to be refused.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorl::testing {

// A bare in-memory SQLite connection, for schema texts tried outside a library.
class RawDatabaseTest : public ::testing::Test {
 protected:
  RawDatabaseTest() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open");
  }
  ~RawDatabaseTest() override { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // Copied before sqlite3_free releases SQLite's buffer.
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  // The first column of every row, NULL as "<null>".
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // The pointer is good only until the next step, so the text is copied at once.
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(statement);
    return values;
  }

  sqlite3* db_ = nullptr;
};

} // namespace quorl::testing
