/*
 * Turns a batch of sealing requests into one JSON array, feeds it to a Python child process and
 * reads the child's JSON array back as optional byte strings. The overload for one request goes
 * through the batch form, and peerRequest fills a request from a CloudRecord. A child that exits
 * with an error is recorded as a test failure and gives an empty list, so a caller of the batch
 * form must check the size before it indexes.
 */
#pragma once

// The independent sealer (tests/peers/seal-peer.py, on Python's cryptography package), run once
// per request.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorl::testing {

// key and data hold raw bytes, which runSealPeer encodes as hex and base64; the other fields enter
// the JSON as they are. peerRequest fills the members by position, so their order matters.
struct PeerRequest {
  std::string mode;
  std::string key;
  std::string zone;
  std::string name;
  std::string format;
  std::string stamp;
  std::string placement;
  std::string data;
};

// The peer's answers, in request order; none where it refused the payload.
inline std::vector<std::optional<std::string>>
runSealPeer(const std::vector<PeerRequest>& requests) {
  JSONWriter w;
  w.beginArray();
  for (const PeerRequest& r : requests) {
    w.beginObject();
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"mode", r.mode},
                                      {"key", hexEncode(r.key)},
                                      {"zone", r.zone},
                                      {"name", r.name},
                                      {"format", r.format},
                                      {"stamp", r.stamp},
                                      {"placement", r.placement},
                                      {"data", base64Encode(r.data)}}) {
      w.key(name);
      w.string(value);
    }
    w.endObject();
  }
  w.endArray();
  auto process =
      Process::spawn({{"python3", QUORL_PEER_SCRIPTS "/seal-peer.py"}, inheritableEnvironment()});
  process->write(w.output());
  process->closeInput();
  std::string out;
  // Until the output ends (a wait also ends early for what the program writes to stderr), or a
  // minute passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (Process::ReadStatus status = Process::ReadStatus::data;
       (status == Process::ReadStatus::data || status == Process::ReadStatus::timedOut) &&
       std::chrono::steady_clock::now() < deadline;) {
    // A read that times out keeps the loop going, so a slow child gets further reads until the
    // deadline, which is checked only between reads.
    status = process->read(out, std::size_t{64} << 20, std::chrono::seconds(30));
  }
  process->end();
  while (process->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::optional<std::string>> answers;
  // Checked before parsing, so that a crashed child shows the end of its stderr instead of a JSON
  // error.
  if (process->exitCode() != 0) {
    ADD_FAILURE() << "the sealing peer failed: " << process->stderrTail();
    return answers;
  }
  const JSONValue parsed = parseJSON(out);
  for (const JSONValue& answer : *parsed.array()) {
    if (const auto* text = answer.string()) {
      answers.push_back(base64Decode(*text));
    } else {
      // The refusal keeps its place in the list, so answer i still belongs to request i.
      answers.push_back(std::nullopt);
    }
  }
  return answers;
}
inline std::optional<std::string> runSealPeer(const PeerRequest& request) {
  auto answers = runSealPeer(std::vector<PeerRequest>{request});
  return answers.empty() ? std::nullopt : answers.front();
}

// The request for a record's own fields.
inline PeerRequest peerRequest(std::string mode, std::string key, const CloudRecord& record,
                               bool file, std::string data) {
  // The record must carry both format and stamp, since both are dereferenced here.
  return {std::move(mode),
          std::move(key),
          record.id.zoneName,
          record.id.recordName,
          cloudNumberText(*record.field("format")),
          *cloudText(record.field("stamp")),
          file ? "file" : "inline",
          std::move(data)};
}

} // namespace quorl::testing
