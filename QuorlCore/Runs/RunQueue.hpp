#pragma once

// The one queue through which every reply is produced: it admits queued replies, runs at most
// four at once, writes every change back to the library, keeps replies whose write failed in
// memory, parks replies whose tool call waits for the user, and stops and interrupts them.
//
// Invariants kept here (RunQueue.cpp):
// - A reply id is in at most one of `waiting`, the jobs and `approvals` (`add` skips known ids).
// - At most `slots` jobs run, and at most one job or title request uses one custom endpoint at a
//   time; a title request waits while a reply of its endpoint waits or runs (`drain`).
// - A reply is sent only after this call claimed it in the library (`start`).
// - A reply whose write failed stays in `held` until a later write of it succeeds, and is retried
//   every two seconds while anything is held (`hold`, `retryWrites`). A reply whose turn another
//   device now owns is never held: it is dropped with one sentence (`persist`, `retryWrites`).
// - A job ends exactly once: by the end of its generation or, once cancelled, by the cancellation
//   the queue posts for it (`cancelJob`, `runEnded`).
// - The ended runs are announced (`ChangeHub::runsSettled`) only when nothing waits, runs or is
//   parked.
//
// States of a reply (`RunState`) while the queue holds it, and where it is held: [waiting] is
// `waiting`, [job] a running `LiveReply` in `jobs_`, [parked] `approvals`. A write that fails only
// holds the reply (`held`); it never changes the state.
//
//   stored queued (PreparedExchange::send, PreparedRetry::commit)
//        |
//        | add (1)
//        v
//   +--> queued [waiting] --------------- start (3) -------------------> failed
//   |        |
//   |        | drain, start (2)
//   |        v
//   |    queued [job]
//   |        |
//   |        | LiveReply::generate (4)
//   |        v
//   |    streaming [job] ---------------- runEnded, finish (7) --------> complete | truncated
//   |        |
//   |        | generateWithTools (5)
//   |        v
//   |    awaitingTool [job]
//   |        |
//   |        | runEnded
//   |        v
//   |    awaitingTool [parked]
//   |        |
//   +--------+ decide (6)
//
//   streaming or awaitingTool [job] -- runEnded, finish (8) ------------------> failed
//   any [job]                       -- cancelJob, runEnded, finish (9) -------> stopped
//   queued [waiting], awaitingTool [parked] -- stopReplies, endStopped (10) --> stopped
//   any [waiting], [job] or [parked] -- interrupt (11) -----------------------> interrupted
//
//   (1)  `add`: only a reply that `TurnStore::canDispatch` allows and the queue does not hold.
//   (2)  `drain` picks what a free slot and its endpoint admit; `start` claims it
//        (`TurnStore::claimDispatch`). An unclaimed run is dropped and its stored reply left as is.
//   (3)  `start`, when the claim throws: the reply is written failed with the claim's error.
//   (4)  `LiveReply::generate`, posted by `start`: the reply is written streaming.
//   (5)  `generateWithTools` reaches a call the registry does not trust and the run was not
//        approved for: the reply is written awaitingTool; `runEnded` then parks the run.
//   (6)  `decide`: allowed (the run carries the call's ticket) or declined (that call is answered
//        as declined); written queued with its dispatch claim dropped, in one transaction, and
//        added again. A failed write leaves it parked.
//   (7)  `runEnded` -> `LiveReply::finish` without a failure: truncated when the service ended
//        for length, else complete.
//   (8)  `runEnded` -> `LiveReply::finish` with the generation's failure (a missing connection,
//        the service, a tool round, a write of the round).
//   (9)  `stop`, `stopReplies` -> `cancelJob`; the `runEnded` it posts calls `LiveReply::finish`
//        with the job cancelled.
//   (10) `stopReplies` -> `takePending`, `endStopped`.
//   (11) `interrupt` (and `quit`): waiting and parked runs are written interrupted; a job is
//        cancelled and written with `LiveReply::interrupt`, and its `finish` keeps that state.
//   complete, truncated, failed, stopped and interrupted are final here. A reply a crash left
//   queued, streaming or awaitingTool is interrupted when the writer opens the library
//   (`Library::interruptUnfinishedTurns`), not by the queue.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/SerialQueue.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Runs/ChangeHub.hpp"
#include "QuorlCore/Runs/LiveReply.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

class Tree;

class RunQueue {
 public:
  static constexpr std::size_t slots = 4;

  using Ended = EndedRun;
  struct Pending {
    std::vector<QueuedRun> waiting;
    std::vector<QueuedRun> approvals;
  };

  // The queue announces its replies' changes, its reports and its settled runs on `changes`, which
  // the window store shares with every window; a queue of its own has one of its own.
  RunQueue(Library& library, Transport& transport, Scheduler& scheduler,
           std::shared_ptr<ChangeHub> changes = std::make_shared<ChangeHub>());
  ~RunQueue();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // Where the queue announces a reply's change (`messageChanged`), a sentence for the user
  // (`runReport`) and the runs that ended (`runsSettled`).
  ChangeHub& changes() const { return *changes_; }
  // Fires when `waiting`, the jobs or `approvals` changed.
  Signal<> listsChanged;

  // What a reply runs with besides its service; tests and the application replace parts.
  LiveReply::Services services;

  // Sends the throttled writes of streaming replies to a writer thread of their own, so a growing
  // reply's write never holds up the main queue; every other write first waits for them. Off
  // until turned on (tests on virtual time keep every write on the main queue).
  void writeInBackground(bool on);

  // Accepts runs whose replies are stored queued and owned here, and starts what may start.
  void add(std::vector<QueuedRun> runs);

  bool busy() const { return !jobs_.empty() || !waiting_.empty() || !approvals_.empty(); }
  bool titling() const { return !titles_.empty() || !titleJobs_.empty(); }
  std::size_t replyCount(const std::string& chat) const;
  bool hasReplies(const std::string& chat, const std::optional<std::string>& reply = {}) const;
  // Lays held and live versions of replies over the stored ones.
  void overlayLiveReplies(Tree& tree, const std::string& chat) const;

  const std::vector<QueuedRun>& waiting() const { return waiting_; }
  const std::map<std::string, Message>& held() const { return held_; }
  const std::map<std::string, LiveReply::Approval>& approvals() const { return approvals_; }
  // The live reply of a running job, or null.
  const LiveReply* live(const std::string& reply) const;
  std::size_t running() const { return jobs_.size(); }

  // ---- Held replies and approvals

  // Keeps the reply in memory and makes sure held replies are retried.
  void hold(const Message& message);
  // Writes every held reply; throws the first failure once all were tried.
  void retryWrites();
  // Writes every running reply now, then retries held writes.
  void checkpoint();
  // Answers the tool call that the parked reply waits on.
  void decide(const std::string& reply, bool allow);

  // ---- Stopping

  bool stop(const std::string& reply);
  void stopReplies(const std::set<std::string>& ids);
  void stopReplies(const std::string& chat);
  void stop(const std::set<std::string>& chats);
  // Stops the runs of chats in the Trash or deleted, and replies in pruned branches; returns the
  // chats found filed.
  std::set<std::string> stopFiledConversations();
  // Ends every run as interrupted, at termination.
  void interrupt();
  // Termination: interrupts every run, then retries held writes, so that interrupted states are
  // among the writes retried; throws the first write failure.
  void quit();

 private:
  struct Job {
    std::shared_ptr<LiveReply> live;
    std::optional<std::string> endpoint;
    CancellationToken task;
    // Tells this job from a later one of the same reply.
    std::uint64_t serial = 0;
  };
  struct PendingTitle {
    std::string chat;
    std::string connection;
    std::string model;
    TitleRequest perform;
  };
  struct TitleJob {
    std::string chat;
    CancellationToken task;
    std::uint64_t serial = 0;
  };

  void drain();
  void start(QueuedRun run);
  void runEnded(const std::string& id, std::uint64_t serial,
                Result<std::optional<LiveReply::Approval>> result);
  void cancelJob(const std::string& id, Job& job);
  void startTitle(PendingTitle title);
  void titleEnded(const std::string& connection, std::uint64_t serial);
  void cancelTitle(const std::string& connection, TitleJob& job);
  // Writes one reply; on failure holds it (unless another device owns it), reports and rethrows.
  void persist(const Message& message, const std::string& chat, bool notify);
  // The same for a caller that goes on whatever happens: a failure stays held and reported.
  void persistOrHold(const Message& message, const std::string& chat, bool notify);
  // A streaming reply's throttled write: on the writer thread when there is one.
  void persistStreaming(const Message& message, const std::string& chat);
  void backgroundWritten(const std::string& id, std::uint64_t serial, std::exception_ptr failure,
                         Message message, double ms);
  void awaitBackgroundWrites();
  // Drops a reply whose turn another device owns; says so once.
  void abandon(const std::string& reply);
  bool ownedElsewhere(const std::string& reply);
  void recover();
  std::string imageURL(const std::string& picture);
  // Calls `visit` with every run the queue holds: waiting, running and parked.
  void eachRun(const std::function<void(const QueuedRun&)>& visit) const;
  Pending takePending(const std::function<bool(const QueuedRun&)>& test);
  bool stopReplies(const std::function<bool(const QueuedRun&)>& test);
  void settleIfIdle();
  Message endStopped(const QueuedRun& run);

  Library& library_;
  std::shared_ptr<ChangeHub> changes_;
  Transport& transport_;
  Scheduler& scheduler_;
  std::vector<QueuedRun> waiting_;
  std::map<std::string, Job> jobs_;
  std::map<std::string, Message> held_;
  ScopedCancellable recovery_;
  bool recovering_ = false;
  std::map<std::string, LiveReply::Approval> approvals_;
  std::vector<PendingTitle> titles_;
  std::map<std::string, TitleJob> titleJobs_;
  std::vector<Ended> ended_;
  std::set<std::string> abandoned_;
  // Background writes: the newest snapshot per reply waiting for the writer, how many posted
  // writes have not reported back, and the serial of each reply's latest write of any kind.
  struct Snapshots {
    std::mutex mutex;
    std::map<std::string, std::pair<std::uint64_t, Message>> waiting;
  };
  std::unique_ptr<SerialQueue> writer_;
  std::shared_ptr<Snapshots> snapshots_ = std::make_shared<Snapshots>();
  std::size_t inFlight_ = 0;
  std::map<std::string, std::uint64_t> writeSerials_;
  std::uint64_t serials_ = 0;
  // Posted work and callbacks check this before touching a queue that may be gone.
  std::shared_ptr<RunQueue*> alive_;
};

} // namespace quorl
