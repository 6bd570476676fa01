#pragma once

// Carrying a chat or its content elsewhere: forking the chat at a message into a new chat, copying
// a link, messages, pictures and files to the clipboard, saving a picture or a file, and closing
// the picture lightbox. Every result ends in one line of the notice line.
//
// Invariants kept here:
// - Only forking changes the library, inside the opening transaction of `openChat`.
// - A copy clears the clipboard only when it writes: "No message content to copy" leaves it.
// - The temporary files a copy put on the clipboard live until the next copy of this window
//   (`clipboardCopies_`); a copy that fails removes its own at once.

#include "Quorl/Workspace/Ports.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;

class Forks {
 public:
  // " · fork": a blank, the middle dot, a blank and "fork".
  static constexpr std::string_view suffix = " \u00b7 fork";

  Forks(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // ---- Forking

  // Forks at the message, or at the cursor without one; nothing in the Trash. Failures become
  // notices.
  void fork(const std::optional<std::string>& message = std::nullopt);
  // Opens the new chat made of `path` (root first, `at` last) in this window; throws.
  void forkChat(const Message& at, const std::vector<Message>& path);
  // The title for a fork of the open chat: its base with " · fork", numbered from 2 when a chat
  // already shows that title.
  std::string titleForNewFork() const;
  // `base` with " · fork", numbered from 2 while one of `chats` shows that title (a chat whose
  // place has an origin shows its `forkTitle`).
  static std::string freeForkTitle(std::string_view base, const std::vector<Chat>& chats,
                                   const std::map<std::string, Place>& places);
  // How a forked chat's stored title shows: a suffix repeated k > 1 times becomes " · fork k".
  static std::string forkTitle(std::string_view stored);
  // The title without one trailing " · fork" or " · fork n" (n from 1, no leading zero).
  static std::string withoutForkSuffix(std::string_view title);

  // ---- Copies

  // The link of the open chat at the message (the chat alone without one).
  void copyPublicLink(const std::optional<std::string>& message);
  // Puts the pictures and files on the clipboard, the caption on the first item; throws
  // "Couldn’t copy the attachments to the clipboard" when the clipboard refuses them, and the
  // library's or the file system's sentence.
  void copyAttachments(const std::vector<std::string>& pictures,
                       const std::vector<Attachment>& files, const std::string& caption);
  void copyImage(const std::string& picture);
  // The messages' text with their pictures and files, and a notice of what was copied; throws.
  void copyMessages(const std::vector<Message>& messages, const std::string& text);
  // A reply's answer or another message's text; throws.
  void copyMessage(const Message& message);

  // ---- Saving

  // Asks where to save the picture, named "Image." and its type's extension; throws.
  void saveImage(const std::string& picture);
  // Asks where to save the file under its name; throws.
  void saveAttachment(const std::string& file, const std::string& name);

  void closeLightbox();

  // A picture's MIME type told from its bytes; PNG when it can't be told.
  static std::string pictureMimeType(std::string_view bytes);

 private:
  // Writes the items; throws when there is no clipboard or it refuses them.
  void write(const std::vector<Clipboard::Item>& items);

  Workspace& frame_;
  WorkspaceStore& store_;
  std::vector<TemporaryCopy> clipboardCopies_;
};

} // namespace quorl
