#pragma once

// Switching the chat a tab shows: saving what it leaves, resolving and preparing the chat inside
// one library transaction, installing it, and recording the visit it leaves behind.

#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include "Quorl/Workspace/Transcript.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;
struct ChatLink;
struct LibraryOpening;

// How `openChat` opens a chat.
struct OpenChatOptions {
  // Leaves the side drawer open.
  bool keepDrawer = false;
  // Steps to this entry of the back and forward history instead of adding one.
  std::optional<std::size_t> historyIndex;
};

struct ShowChatOptions {
  bool keepDrawer = false;
};

// How `present` installs an opened chat.
struct PresentOptions {
  bool keepDrawer = false;
  // Where the transcript stands; where this window left the chat when none.
  std::optional<TranscriptRequest::Destination> destination;
};

class ChatOpener {
 public:
  // What `openChat` is given to find the chat; runs inside the opening's library transaction.
  using Resolver = std::function<ChatDestination::Resolved()>;

  ChatOpener(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  void openChat(const Resolver& resolver, OpenChatOptions options = {});
  Resolver resolve(const ChatDestination& destination);
  // Brings the chat up, in the window that already shows it when there is one.
  std::shared_ptr<Workspace> showChat(const Chat& chat, ShowChatOptions options = {});
  // Shows the chat, message and passage of `link` in the window that shows the chat (this one
  // only closes its drawer when it does), the passage's word highlighted. A chat or message that
  // is gone, or a passage that can't be found, is said in the notice line; throws the library's
  // sentence for a link it can't resolve.
  void openCitation(const ChatLink& link);
  // Shows the chat a notification names at its reply: in this window when it shows the chat,
  // else in the window that does (brought forward) or here. A chat no longer in the library opens
  // nothing; a reply no longer in the tree leaves the chat where it stands. Answers the workspace
  // that shows the chat, none when nothing opened; throws the library's and the opening's
  // sentences.
  std::shared_ptr<Workspace> open(const std::string& chat, const std::string& message);
  void openRecentChat(int step);
  void openInNewTab(const std::string& message);
  OpenedChat prepare(const ChatEditor& editor, bool inTrash,
                     const std::optional<std::string>& discarding);
  void present(OpenedChat opening, PresentOptions options = {});
  void apply(const LibraryOpening& opening);
  ChatEditor scopedEditor(const ChatEditor& base, const std::optional<std::string>& cursor);
  // The recipe a further window's first draft starts from: with another window on the chat, the
  // recipe of the message the editor aims at there, else that window's draft recipe without its
  // transient parts; otherwise the library's default.
  Recipe defaultRecipe(const ChatEditor& opening) const;

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
