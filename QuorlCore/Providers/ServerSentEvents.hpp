#pragma once

#include "QuorlCore/Platform/FunctionRef.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The framing of a text/event-stream body, as chat services and tool servers send it: each event
// is a run of lines ended by a blank line; its "data:" lines are its data, and its "id:" line names
// it for a reader that resumes the stream.
//
// Invariants kept here (receive):
// - Only a line feed ends a line. One carriage return right before it is dropped; any other
//   carriage return stays in the line.
// - A "data:" line adds what follows the colon, less one leading space, to the event; the event's
//   data lines are joined with line feeds. Every other line but an id (event names, retry times,
//   comments, "data" without a colon) is ignored.
// - A blank line ends the event and yields its data when it had at least one data line (an empty
//   data line counts), and nothing otherwise.
// - An "id:" line (or a bare "id") sets the id buffer to its value, less one leading space, unless
//   the value holds a NUL; the buffer outlives the event. Every blank line makes the buffer the
//   last event id, whether or not the event it ends had data: an event that carries no message
//   still marks the place to resume from.
// - Data is valid UTF-8: each ill-formed sequence becomes one U+FFFD.
// - Neither an unfinished line nor an event's data grows past kMostEventBytes: the stream fails
//   instead, so a server cannot make the reader hold unbounded memory.
class ServerSentEvents {
 public:
  static constexpr std::size_t kMostEventBytes = std::size_t{16} << 20;

  // Feeds the next bytes of the body, split anywhere. Calls `event` with the data of each event
  // they complete, in order (the data lives until `event` returns; it may point into `bytes`);
  // `event` returns false to stop reading there. Returns how many bytes
  // were consumed: all of them, or those up to the end of the event that stopped reading. Throws
  // AppError when a line or an event grows past kMostEventBytes; the parser is spent after that.
  std::size_t receive(std::string_view bytes, FunctionRef<bool(std::string_view data)> event);

  // The same for one byte at a time: the event's data when the byte completes one.
  std::optional<std::string> receive(char byte);

  // The id of the stream's last finished event, as a reader resuming it sends it back
  // (Last-Event-ID); empty until an event names one.
  const std::string& lastEventID() const { return lastEventID_; }

 private:
  // `valid` says whether a data line is valid UTF-8 already, which the reader mostly knows from
  // finding the line.
  bool finishLine(std::string_view line, bool valid, FunctionRef<bool(std::string_view)> event);

  std::string line_;        // the bytes of the unfinished line
  std::string data_;        // the unfinished event's data lines, joined
  bool hasData_ = false;    // whether the unfinished event has a data line (it may be empty)
  std::string id_;          // the id buffer: the value of the last id line
  bool idChanged_ = false;  // whether an id line came since the last blank line
  std::string lastEventID_; // the id buffer as the last blank line found it

  void endEvent() {
    if (!idChanged_) return;
    lastEventID_ = id_;
    idChanged_ = false;
  }
};

} // namespace quorl
