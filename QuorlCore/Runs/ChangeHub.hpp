#pragma once

// The one place where the changes a window shows are announced. The run engine and the window
// store publish; every window (and any view or recorder) subscribes and picks what concerns it.
// A publisher never knows who listens, so nothing below a window reaches up into one, and every
// subscriber hears the same notices in the same order.
//
// Notices are delivered on the main queue, synchronously, in subscription order. A subscriber
// that throws stops the delivery and the throw reaches the publisher.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <string>
#include <vector>

namespace quorl {

// A reply whose run ended, with its chat.
struct EndedRun {
  Message reply;
  std::string chat;
  friend bool operator==(const EndedRun&, const EndedRun&) = default;
};

class ChangeHub {
 public:
  ChangeHub() = default;
  ChangeHub(const ChangeHub&) = delete;
  ChangeHub& operator=(const ChangeHub&) = delete;

  // ---- Replies

  // A stored message's content or state changed (a streaming reply, a recovered cost), with its
  // chat.
  Signal<Message, std::string> messageChanged;
  // Messages were stored in a chat: a send's prompt and replies, a retry's replies.
  Signal<std::vector<Message>, std::string> messagesAdded;
  // The runs that ended since the last notice, oldest first, once nothing waits, runs or is parked.
  Signal<std::vector<EndedRun>> runsSettled;
  // A finished sentence about the runs for the user; the window in front shows it.
  Signal<std::string> runReport;

  // ---- Chats

  // The chat list was read again; windows pick up their chat's new title.
  Signal<ChatList> chatsListed;

  // ---- Drafts

  // The drafts of a chat changed under its windows (a send or a move took a draft, another window
  // opened the chat); each window on it lists its recoverable drafts again.
  Signal<std::string> draftsChanged;
};

} // namespace quorl
