#pragma once

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace quorl::testing {

// An in-memory library with readers of the rows tag operations leave behind.
class TagLibrary : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  void addChat(const std::string& id) {
    ChatStore(*library).save(Chat{.id = id}, false, TitleSource::manual);
  }
  // The first column of the first row, or "(none)".
  std::string row(const std::string& sql, const SQLArguments& arguments = {}) {
    SQLRows rows = library->query(sql, arguments);
    if (rows.empty() || !rows.front().front()) return "(none)";
    return *rows.front().front();
  }
  std::string trashRevision() { return row("SELECT value FROM setting WHERE key='trashRevision'"); }
  std::optional<SharedValue> fieldValue(std::string_view kind, std::string_view subject) {
    std::optional<SharedField> field = FieldStore(*library).field(kind, subject);
    if (!field) return std::nullopt;
    return field->value;
  }
  // The shared fields of the tag kinds, as "kind subject" lines in row order.
  std::vector<std::string> tagFields() {
    std::vector<std::string> lines;
    for (const SQLRow& r : library->query("SELECT kind,subject FROM shared_field WHERE kind IN "
                                          "('tag','tagVisibility','membership') ORDER BY rowid")) {
      lines.push_back(*r.at(0) + " " + *r.at(1));
    }
    return lines;
  }
  // The chats agents may read.
  std::set<std::string> readable() {
    std::set<std::string> chats;
    for (const SQLRow& r : library->query(std::string(TagStore::readableChats)))
      chats.insert(*r.at(0));
    return chats;
  }
};

} // namespace quorl::testing
