#pragma once

// One chat tree as the pages read_chat returns: a header line, then messages as tagged blocks in
// full or as a brief opening. Without a picked turn: the whole chat, or an outline once it would
// take more than a page (a single exchange is always given whole). With one: that turn, its prompt
// and neighbours, then the path down to it.
//
// Invariants kept here (ChatReader.cpp):
// - Bodies go in unescaped, so the block tag is a name that no body of the chat uses as an opening
//   or closing tag, wherever in the body it stands, its very end included.
// - Attribute values and the title are escaped (& < > " and line ends); bodies never are.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/TextMap.hpp"
#include "mcp-server/ReaderPages.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class ChatReader {
 public:
  struct Entry {
    const Message* node = nullptr;
    int depth = 0;
    // 1-based place of the message in its run of repeated replies, and the run's length.
    int run = 1;
    int total = 1;
  };

  std::string title;
  ChatLink link;
  // Turn numbers, for chats with short links: by tree position (empty for a message without
  // one), and by id for the turns outside the tree.
  struct Numbers {
    std::vector<std::string> byPosition;
    TextMap<std::string> outside;
  };
  Numbers numbers;
  Tree tree;
  bool reasoning = false;
  bool tools = false;

  // The pages; "That message is no longer in this chat" for a focus the tree lacks.
  std::vector<std::string> read(const std::optional<std::string>& focus) const;

  // The entries of sibling messages, run by run.
  std::vector<Entry> entries(const Tree::Children& siblings, int depth) const;
  std::string body(const Message& message, bool brief) const;
  std::string attributes(const Entry& entry, bool brief) const;
  void append(const Entry& entry, bool brief, const std::string& tag, ReaderPages& pages) const;
  // "quorl-message", or the first "quorl-message-N" that no body uses as a tag name.
  std::string messageTag() const;

  // Gives the message of `tree` with this id its turn number.
  void setNumber(std::string_view id, std::string number);

  // & < > " and line ends as character references.
  static std::string escaped(std::string_view text);

 private:
  std::string header(bool focused) const;
  const std::string& number(const std::string& id) const;
  const std::string& number(const Message& message) const;
};

} // namespace quorl
