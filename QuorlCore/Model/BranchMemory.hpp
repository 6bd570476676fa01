#pragma once

// A chat's place (filing, fork origin, remembered branch choices, editor mode), the working view
// of its remembered choices, and a cached reading path.

#include "QuorlCore/Model/Tree.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// The remembered choices of a place, as a window works with them.
struct BranchMemory {
  // For a parent id (or "root"), the child last shown under it.
  RememberedChoices children;
  // For a run slot (parent or "root", U+001F, run key), the message of that run last shown.
  std::map<std::string, std::string> runs;

  // Records the choices that lead to the message: its own and every ancestor's.
  void visit(const std::optional<std::string>& id, const Tree& tree);
  // The message of a run to show: the remembered one, else the one added last.
  const Message* shown(const std::vector<Message>& run) const;

  friend bool operator==(const BranchMemory&, const BranchMemory&) = default;
};

struct Place {
  // How long a chat stays in the Trash before it expires: thirty days.
  static constexpr double trashLifetime = 2'592'000;

  std::optional<Origin> origin;
  // Always empty: written as an empty list and never read.
  std::vector<std::string> marks;
  RememberedChoices remembered;
  // Absent rather than empty.
  std::optional<std::map<std::string, std::string>> runs;
  std::optional<Mode> mode;
  ChatStatus status = ChatStatus::active;
  std::optional<Date> trashedAt;

  std::optional<Date> expiresAt() const;
  bool expired(Date at) const;

  BranchMemory branches() const;
  void setBranches(const BranchMemory& memory);

  friend bool operator==(const Place&, const Place&) = default;
};
void writeJSON(JSONWriter& w, const Place& place);
void readJSON(const JSONValue& v, Place& place);

// The last reading path a window computed, walked again only when the tree's shape, the cursor or
// the choices changed.
class ReadingPath {
 public:
  Tree::Path nodes(const Tree& tree, const std::optional<std::string>& through,
                   const RememberedChoices& remembered);
  // Whether the last call walked the tree rather than answering from what it remembered.
  bool walked() const { return walked_; }

 private:
  struct Last {
    std::string revision;
    std::optional<std::string> cursor;
    RememberedChoices children;
    std::vector<std::uint32_t> positions;
  };
  bool walked_ = false;
  std::optional<Last> last_;
};

} // namespace quorl
