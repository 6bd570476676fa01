/*
 * Takes replies from a waiting list through running jobs to their end, and sees that their text
 * reaches the library. `add` and the end of a job or title call `drain`, which hands runs to
 * `start`; the result comes back to `runEnded`, which parks the run for `decide` or finishes it,
 * then drains again. Posted work carries a weak `alive_` and often a serial, so a callback for a
 * destroyed queue or an earlier job does nothing. Writes go through `persist` or
 * `persistStreaming`, where a serial per reply settles which result counts; failed ones stay in
 * `held_` for `recover`.
 */
#include "QuorlCore/Runs/RunQueue.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Runs/ToolRounds.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace quorl {

namespace {

using namespace std::chrono_literals;

constexpr Duration recoveryInterval = 2s;
// In seconds, like the trace clock; `backgroundWritten` measures milliseconds and multiplies it by
// 1000.
constexpr double slowWrite = 0.016;
constexpr std::string_view heldPrefix = "Reply held in memory: ";
constexpr std::string_view declined = "The user declined this call.";
constexpr std::string_view elsewhere =
    "A reply now belongs to another device, so its changes on this device were not saved.";

void trace(PerformanceTrace& recorder, std::string_view name, const std::string& chat,
           const std::string& reply, const std::optional<std::string>& related,
           TraceValues values) {
  if (!recorder.enabled()) return;
  std::optional<std::string_view> relatedView;
  if (related) relatedView = *related;
  // The lambdas and the view refer to this function's own arguments, so they are valid only until
  // `event` returns.
  recorder.event(name, {.place =
                            [&] {
                              return std::optional<TracePlace>(TracePlace{chat, reply});
                            },
                        .values = [&] { return values; },
                        .related = relatedView});
}

} // namespace

RunQueue::RunQueue(Library& library, Transport& transport, Scheduler& scheduler,
                   std::shared_ptr<ChangeHub> changes)
    : library_(library), changes_(std::move(changes)), transport_(transport), scheduler_(scheduler),
      alive_(std::make_shared<RunQueue*>(this)) {
  services.scheduler = &scheduler;
  services.toolRounds = generateWithTools;
}

RunQueue::~RunQueue() {
  // The writer finishes what it was given while the library is still there.
  writer_.reset();
  // Only the tokens are cancelled here. An end that arrives later finds `alive_` expired and does
  // nothing, so no final state is written; `interrupt` or `quit` has to run before destruction for
  // that.
  for (auto& [id, job] : jobs_) job.task.cancel();
  for (auto& [connection, job] : titleJobs_) job.task.cancel();
}

// ---- Admission ---------------------------------------------------------------------------------

void RunQueue::add(std::vector<QueuedRun> runs) {
  std::set<std::string> known;
  eachRun([&](const QueuedRun& run) { known.insert(run.reply.id); });
  bool accepted = false;
  for (auto& run : runs) {
    // `known` grows with the batch, so an id that occurs twice in `runs` is taken once, just like
    // one the queue already holds.
    if (!known.insert(run.reply.id).second) continue;
    bool dispatchable = false;
    try {
      dispatchable = TurnStore(library_).canDispatch(run.reply.id, run.chat);
    } catch (...) {
      changes_->runReport.emit(errorText(std::current_exception()));
      continue;
    }
    if (!dispatchable) continue;
    trace(services.recorder(), "reply.queued", run.chat, run.reply.id, run.reply.parent,
          {{"waiting", double(waiting_.size())}, {"running", double(jobs_.size())}});
    if (auto endpoint = run.endpoint()) {
      if (auto title = titleJobs_.find(*endpoint); title != titleJobs_.end()) {
        // A reply goes before a title on the same endpoint. The cancelled title keeps its entry in
        // `titleJobs_` until the posted `titleEnded` removes it, so `drain` passes over this run
        // until then; the title is not queued again.
        cancelTitle(title->first, title->second);
      }
    }
    waiting_.push_back(std::move(run));
    accepted = true;
  }
  if (accepted) listsChanged.emit();
  drain();
}

// Starts replies first, then titles. The oldest run that may start is taken, not simply the
// oldest: with one job on endpoint A and A, B waiting, B starts and A keeps its place. Titles take
// no slot, so one may start while four jobs run.
void RunQueue::drain() {
  bool started = false;
  while (jobs_.size() < slots && !waiting_.empty()) {
    auto admissible = std::find_if(waiting_.begin(), waiting_.end(), [&](const QueuedRun& run) {
      const auto endpoint = run.endpoint();
      if (!endpoint) return true;
      if (titleJobs_.count(*endpoint)) return false;
      return std::none_of(jobs_.begin(), jobs_.end(),
                          [&](const auto& job) { return job.second.endpoint == endpoint; });
    });
    // Everything left waits for a busy endpoint; the end of that job or title calls `drain` again.
    if (admissible == waiting_.end()) break;
    QueuedRun run = std::move(*admissible);
    waiting_.erase(admissible);
    start(std::move(run));
    // Set even when `start` dropped the run or failed it, because the waiting list has changed in
    // any case.
    started = true;
  }
  while (!titles_.empty()) {
    std::set<std::string> waitingOn;
    for (const auto& run : waiting_) {
      if (auto endpoint = run.endpoint()) waitingOn.insert(*endpoint);
    }
    // A title needs an endpoint with no title request, no job and no waiting reply. `startTitle`
    // registers the endpoint at once, so the next pass cannot pick a second title for it.
    auto free = std::find_if(titles_.begin(), titles_.end(), [&](const PendingTitle& title) {
      if (titleJobs_.count(title.connection) || waitingOn.count(title.connection)) return false;
      return std::none_of(jobs_.begin(), jobs_.end(),
                          [&](const auto& job) { return job.second.endpoint == title.connection; });
    });
    if (free == titles_.end()) break;
    PendingTitle title = std::move(*free);
    titles_.erase(free);
    startTitle(std::move(title));
  }
  if (started) listsChanged.emit();
}

void RunQueue::start(QueuedRun run) {
  const std::string id = run.reply.id;
  bool claimed = false;
  try {
    // The claim comes before the job exists, so a run that is refused or whose claim throws takes
    // no slot, and the loop in `drain` goes on to the next one.
    claimed = TurnStore(library_).claimDispatch(id, run.chat);
  } catch (...) {
    const std::string description = errorText(std::current_exception());
    Message failed = run.reply;
    failed.state = RunState::failed;
    failed.error = description;
    persistOrHold(failed, run.chat, true);
    changes_->runReport.emit(description);
    return;
  }
  if (!claimed) return;
  const auto endpoint = run.endpoint();
  if (endpoint) {
    // Titles pending on this endpoint for another model are dropped. Those for the reply's own
    // model stay and get their turn once the endpoint is free.
    std::erase_if(titles_, [&](const PendingTitle& title) {
      return title.connection == *endpoint && title.model != run.reply.model;
    });
  }
  trace(services.recorder(), "reply.start", run.chat, id, run.reply.parent,
        {{"running", double(jobs_.size() + 1)}});
  std::weak_ptr<RunQueue*> weak = alive_;
  const std::string chat = run.chat;
  auto live = std::make_shared<LiveReply>(
      std::move(run),
      [weak, chat](const Message& message) {
        if (auto queue = weak.lock()) (*queue)->changes_->messageChanged.emit(message, chat);
      },
      [weak, chat](const Message& message) {
        // `persist` rethrows a failed write into the reply's generation, whereas the streaming
        // path below holds and reports the failure without throwing.
        if (auto queue = weak.lock()) (*queue)->persist(message, chat, false);
      },
      services);
  live->streamWritesTo([weak, chat](const Message& message) {
    if (auto queue = weak.lock()) (*queue)->persistStreaming(message, chat);
  });
  const std::uint64_t serial = ++serials_;
  jobs_[id] = Job{live, endpoint, CancellationToken(), serial};
  // Generation is posted, not called, so the job is already in `jobs_` when a result arrives, and
  // a result that comes at once cannot re-enter `drain` in the middle of its loop.
  scheduler_.post([weak, id, serial] {
    auto alive = weak.lock();
    if (!alive) return;
    RunQueue& self = **alive;
    auto job = self.jobs_.find(id);
    if (job == self.jobs_.end() || job->second.serial != serial) return;
    // A reference of its own keeps the reply alive should its job be erased during the call.
    auto reply = job->second.live;
    reply->generate(
        self.transport_,
        [weak](const std::string& picture) {
          auto queue = weak.lock();
          if (!queue) throw AppError("The reply's queue has closed.");
          return (*queue)->imageURL(picture);
        },
        [weak](const std::string& bytes) {
          auto queue = weak.lock();
          if (!queue) throw AppError("The reply's queue has closed.");
          return AttachmentStore((*queue)->library_).store(bytes);
        },
        job->second.task,
        [weak, id, serial](Result<std::optional<LiveReply::Approval>> result) {
          if (auto queue = weak.lock()) (*queue)->runEnded(id, serial, std::move(result));
        });
  });
}

void RunQueue::runEnded(const std::string& id, std::uint64_t serial,
                        Result<std::optional<LiveReply::Approval>> result) {
  auto found = jobs_.find(id);
  // A cancelled job can be ended twice, by its service and by `cancelJob`. The first call erases
  // the job and the second stops here. The serial covers a reply added again: an end carrying 5
  // must not finish the job that now has 6.
  if (found == jobs_.end() || found->second.serial != serial) return;
  Job job = found->second;
  const bool cancelled = job.task.isCancelled();
  // A tool call waiting for the user parks the run only if nobody stopped it meanwhile; a
  // cancelled job falls through and is finished instead.
  if (result.ok() && !cancelled && result.value()) {
    approvals_.insert_or_assign(id, std::move(*result.value()));
  } else {
    std::exception_ptr failure;
    if (!result.ok()) {
      failure = result.error();
    } else if (cancelled) {
      failure = std::make_exception_ptr(AppError("The reply was stopped."));
    }
    const Message& answer = job.live->finish(failure);
    const std::string& chat = job.live->run().chat;
    trace(services.recorder(), "reply." + std::string(name(answer.state)), chat, id, answer.parent,
          {{"textBytes", double(answer.text.size())}});
    ended_.push_back({answer, chat});
    if (job.endpoint && job.live->run().title &&
        (answer.state == RunState::complete || answer.state == RunState::truncated)) {
      titles_.push_back({chat, *job.endpoint, answer.model, job.live->run().title});
    }
  }
  // The order matters: erasing frees the slot and the endpoint for `drain`, and the idle check
  // comes last because `drain` may start the next run or drop the last one waiting.
  jobs_.erase(id);
  listsChanged.emit();
  drain();
  settleIfIdle();
}

void RunQueue::cancelJob(const std::string& id, Job& job) {
  job.task.cancel();
  std::weak_ptr<RunQueue*> weak = alive_;
  // The service says nothing more once cancelled, so the queue ends the job itself.
  scheduler_.post([weak, id, serial = job.serial] {
    if (auto queue = weak.lock()) {
      (*queue)->runEnded(id, serial, Result<std::optional<LiveReply::Approval>>(std::nullopt));
    }
  });
}

void RunQueue::settleIfIdle() {
  if (busy() || ended_.empty()) return;
  // Emptied before the signal, so a listener that comes back into the queue cannot have the same
  // runs announced twice.
  const std::vector<Ended> ended = std::exchange(ended_, {});
  changes_->runsSettled.emit(ended);
}

// ---- Titles ------------------------------------------------------------------------------------

void RunQueue::startTitle(PendingTitle title) {
  const std::uint64_t serial = ++serials_;
  CancellationToken task;
  // Registered before the request is posted, so the endpoint counts as busy from now on.
  titleJobs_[title.connection] = TitleJob{title.chat, task, serial};
  std::weak_ptr<RunQueue*> weak = alive_;
  scheduler_.post([weak, title = std::move(title), task, serial] {
    // `cancelTitle` has already posted the `titleEnded` that frees the endpoint, so nothing more
    // is needed here.
    if (task.isCancelled()) return;
    title.perform(task, [weak, connection = title.connection, serial] {
      if (auto queue = weak.lock()) (*queue)->titleEnded(connection, serial);
    });
  });
}

void RunQueue::titleEnded(const std::string& connection, std::uint64_t serial) {
  auto found = titleJobs_.find(connection);
  // A cancelled request may still call `done`; the serial keeps that late call from ending a newer
  // title on the same endpoint.
  if (found == titleJobs_.end() || found->second.serial != serial) return;
  titleJobs_.erase(found);
  drain();
}

void RunQueue::cancelTitle(const std::string& connection, TitleJob& job) {
  job.task.cancel();
  std::weak_ptr<RunQueue*> weak = alive_;
  scheduler_.post([weak, connection, serial = job.serial] {
    if (auto queue = weak.lock()) (*queue)->titleEnded(connection, serial);
  });
}

// ---- Reading -----------------------------------------------------------------------------------

void RunQueue::eachRun(const std::function<void(const QueuedRun&)>& visit) const {
  for (const auto& run : waiting_) visit(run);
  for (const auto& [id, job] : jobs_) visit(job.live->run());
  for (const auto& [id, approval] : approvals_) visit(approval.run);
}

std::size_t RunQueue::replyCount(const std::string& chat) const {
  std::size_t count = 0;
  eachRun([&](const QueuedRun& run) { count += run.chat == chat; });
  return count;
}

bool RunQueue::hasReplies(const std::string& chat, const std::optional<std::string>& reply) const {
  bool found = false;
  eachRun([&](const QueuedRun& run) {
    found = found || (run.chat == chat && (!reply || run.reply.id == *reply));
  });
  return found;
}

void RunQueue::overlayLiveReplies(Tree& tree, const std::string& chat) const {
  // Held copies go first and live answers after them, so a reply that is both held and running
  // shows its live text.
  for (const auto& [id, message] : held_) tree.update(message);
  for (const auto& [id, job] : jobs_) {
    if (job.live->run().chat == chat) tree.update(job.live->answer());
  }
}

// The pointer belongs to the job: do not keep it past the job's end, when `runEnded` erases the
// entry.
const LiveReply* RunQueue::live(const std::string& reply) const {
  auto found = jobs_.find(reply);
  return found == jobs_.end() ? nullptr : found->second.live.get();
}

std::string RunQueue::imageURL(const std::string& picture) {
  return AttachmentStore(library_).imageURL(picture);
}

// ---- Writing and holding -----------------------------------------------------------------------

void RunQueue::writeInBackground(bool on) {
  if (!on) {
    // Waiting writes land before the writer goes. Their reports may still be on the way to the
    // main queue, where `inFlight_` counts them down without needing a writer.
    awaitBackgroundWrites();
    writer_.reset();
  } else if (!writer_) {
    writer_ = std::make_unique<SerialQueue>("Quorl.replyWriter", false);
  }
}

void RunQueue::persistStreaming(const Message& message, const std::string& chat) {
  if (!writer_) return persistOrHold(message, chat, false);
  if (abandoned_.count(message.id)) return;
  // Raised for each snapshot, even one that only replaces a waiting copy. If 7 is waiting when 8
  // comes, the one posted write takes 8 and reports 8. If 7 was already picked up, 8 gets its own
  // write and the report for 7 is ignored.
  const std::uint64_t serial = ++writeSerials_[message.id];
  {
    std::lock_guard lock(snapshots_->mutex);
    auto [slot, fresh] =
        snapshots_->waiting.insert_or_assign(message.id, std::pair{serial, message});
    // A write of this reply waits already: it takes the newer copy.
    if (!fresh) return;
  }
  // Counts posted writes, not snapshots: a replaced copy returned above and adds nothing.
  ++inFlight_;
  std::weak_ptr<RunQueue*> weak = alive_;
  writer_->post([weak, snapshots = snapshots_, &library = library_, &scheduler = scheduler_,
                 id = message.id] {
    std::pair<std::uint64_t, Message> item;
    {
      std::lock_guard lock(snapshots->mutex);
      auto found = snapshots->waiting.find(id);
      // The entry is there without a check: a write is posted only when an entry was newly
      // inserted, and only that write removes it.
      item = std::move(found->second);
      snapshots->waiting.erase(found);
    }
    std::exception_ptr failure;
    const auto start = std::chrono::steady_clock::now();
    try {
      ChatStore(library).update(item.second);
    } catch (...) {
      failure = std::current_exception();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Only a failed write needs its message back, to be held; after a success the text is let go
    // here.
    if (!failure) item.second = Message();
    scheduler.post(
        [weak, id, serial = item.first, failure, message = std::move(item.second), ms]() mutable {
          if (auto queue = weak.lock()) {
            (*queue)->backgroundWritten(id, serial, failure, std::move(message), ms);
          }
        });
  });
}

void RunQueue::backgroundWritten(const std::string& id, std::uint64_t serial,
                                 std::exception_ptr failure, Message message, double ms) {
  // Counted down before the serial check, since an outdated report also stands for one finished
  // write.
  --inFlight_;
  PerformanceTrace& recorder = services.recorder();
  // A write of 40 ms passes the limit of 16 (0.016 * 1000) and is recorded as starting 0.04
  // seconds before now.
  if (const auto now = recorder.start(); now && ms >= slowWrite * 1000) {
    recorder.event("reply.slowWrite", {.since = *now - ms / 1000});
  }
  // A later write of the reply, of either kind, has the last word.
  if (writeSerials_[id] != serial) return;
  if (!failure) {
    // The newest text is stored, so an older copy held after an earlier failure is out of date.
    held_.erase(id);
  } else if (ownedElsewhere(id)) {
    abandon(id);
  } else {
    hold(message);
    changes_->runReport.emit(std::string(heldPrefix) + errorText(failure));
  }
}

void RunQueue::awaitBackgroundWrites() {
  if (writer_ && inFlight_ > 0) writer_->sync();
}

void RunQueue::persist(const Message& message, const std::string& chat, bool notify) {
  // Written in order: a streaming copy still on its way never lands after this one.
  awaitBackgroundWrites();
  // Makes reports still on their way from the writer outdated. Without this an old failure could
  // hold older text over what is written here, or an old success could clear a reply held below.
  ++writeSerials_[message.id];
  PerformanceTrace& recorder = services.recorder();
  const std::optional<double> since = recorder.start();
  std::exception_ptr failure;
  if (abandoned_.count(message.id)) {
    // Another device owns the turn: writing again would only fail again.
  } else {
    try {
      ChatStore(library_).update(message);
      held_.erase(message.id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && ownedElsewhere(message.id)) {
      abandon(message.id);
      // Cleared so that the caller sees no error: losing the turn to another device does not fail
      // the generation.
      failure = nullptr;
    } else if (failure) {
      hold(message);
      changes_->runReport.emit(std::string(heldPrefix) + errorText(failure));
    }
  }
  if (const auto now = recorder.start(); since && now && *now - *since >= slowWrite) {
    recorder.event("reply.slowWrite", {.since = since});
  }
  // Sent before the rethrow, so listeners learn of the new state even when it could not be stored.
  if (notify) changes_->messageChanged.emit(message, chat);
  if (failure) std::rethrow_exception(failure);
}

void RunQueue::persistOrHold(const Message& message, const std::string& chat, bool notify) {
  try {
    persist(message, chat, notify);
  } catch (...) {
    // Held and reported; the caller goes on with the other replies.
  }
}

// Says yes only on a row that names another owner. A missing row, a null owner or a failing query
// all give no, so in doubt the reply is held and retried, not dropped.
bool RunQueue::ownedElsewhere(const std::string& reply) {
  try {
    const SQLRows rows = library_.query("SELECT owner FROM turn_version WHERE id=?", {reply});
    return !rows.empty() && rows.front().at(0) && *rows.front().at(0) != library_.replicaID();
  } catch (...) {
    return false;
  }
}

void RunQueue::abandon(const std::string& reply) {
  held_.erase(reply);
  // The id stays in the set as long as the queue lives, so later writes of the reply are skipped
  // and the sentence appears once.
  if (abandoned_.insert(reply).second) changes_->runReport.emit(std::string(elsewhere));
}

void RunQueue::hold(const Message& message) {
  held_.insert_or_assign(message.id, message);
  // One timer serves all held replies; a reply held while it runs is picked up by the next
  // `recover`.
  if (recovering_) return;
  recovering_ = true;
  std::weak_ptr<RunQueue*> weak = alive_;
  recovery_ = scheduler_.after(recoveryInterval, [weak] {
    if (auto queue = weak.lock()) (*queue)->recover();
  });
}

void RunQueue::recover() {
  try {
    retryWrites();
  } catch (...) {
    // Tried again after the next interval.
  }
  // Written and abandoned replies have both left `held_`. Once it is empty the timer stops, and
  // the next `hold` starts it again.
  if (held_.empty()) {
    recovering_ = false;
    return;
  }
  std::weak_ptr<RunQueue*> weak = alive_;
  recovery_ = scheduler_.after(recoveryInterval, [weak] {
    if (auto queue = weak.lock()) (*queue)->recover();
  });
}

void RunQueue::retryWrites() {
  awaitBackgroundWrites();
  // A copy is walked because a success and `abandon` both erase from `held_`.
  const auto snapshot = held_;
  std::exception_ptr first;
  // Every held reply gets its try, so one stuck reply never keeps the others in memory.
  for (const auto& [id, message] : snapshot) {
    try {
      ++writeSerials_[id];
      ChatStore(library_).update(message);
      held_.erase(id);
    } catch (...) {
      // A reply that fails again just stays in `held_`. It is not reported a second time; the
      // caller gets the first such error after the loop.
      if (ownedElsewhere(id)) {
        abandon(id);
      } else if (!first) {
        first = std::current_exception();
      }
    }
  }
  if (first) std::rethrow_exception(first);
}

void RunQueue::checkpoint() {
  const auto snapshot = jobs_;
  for (const auto& [id, job] : snapshot)
    persistOrHold(job.live->answer(), job.live->run().chat, true);
  // Unlike the writes above, this one throws, so the caller learns whether something is still only
  // in memory.
  retryWrites();
}

// ---- Approvals ---------------------------------------------------------------------------------

void RunQueue::decide(const std::string& reply, bool allow) {
  auto found = approvals_.find(reply);
  if (found == approvals_.end()) return;
  // Kept unchanged beside the edited `run`, so that a failed write can park exactly what was there
  // before.
  const LiveReply::Approval approval = std::move(found->second);
  approvals_.erase(found);
  QueuedRun run = approval.run;
  if (allow) {
    run.approved = approval.ticket;
  } else if (auto& rounds = run.reply.info.toolRounds) {
    // The ticket names the round and the call: only that call is answered as declined.
    const auto slash = approval.ticket.find('/');
    std::size_t round = 0;
    const char* first = approval.ticket.data();
    const char* last = first + std::min(slash, approval.ticket.size());
    const auto [end, error] = std::from_chars(first, last, round);
    if (slash != std::string::npos && error == std::errc() && end == last &&
        round < rounds->size()) {
      const std::string call = approval.ticket.substr(slash + 1);
      for (auto& step : (*rounds)[round].calls) {
        // A call that already has a result keeps it; only an open one is answered.
        if (step.call.id == call && !step.result) {
          step.result = std::string(declined);
          break;
        }
      }
    }
  }
  run.reply.state = RunState::queued;
  // A streaming copy still with the writer would otherwise land after the queued state.
  awaitBackgroundWrites();
  try {
    library_.transaction([&] {
      // The claim from the earlier `start` goes together with the queued state, so a failure
      // leaves both as they were and the reply can be decided again.
      library_.query("DELETE FROM local_dispatch WHERE id=?", {reply});
      ChatStore(library_).update(run.reply);
    });
  } catch (...) {
    approvals_.insert_or_assign(reply, approval);
    changes_->runReport.emit(errorText(std::current_exception()));
    return;
  }
  listsChanged.emit();
  changes_->messageChanged.emit(run.reply, run.chat);
  add({std::move(run)});
}

// Removes matching runs that have no job and hands them over without writing any state; the caller
// must give each its final one. `test` runs twice on the waiting runs, so it has to answer the
// same both times.
RunQueue::Pending RunQueue::takePending(const std::function<bool(const QueuedRun&)>& test) {
  Pending taken;
  for (const auto& run : waiting_) {
    if (test(run)) taken.waiting.push_back(run);
  }
  for (const auto& [id, approval] : approvals_) {
    if (test(approval.run)) taken.approvals.push_back(approval.run);
  }
  if (!taken.waiting.empty()) std::erase_if(waiting_, test);
  for (const auto& run : taken.approvals) approvals_.erase(run.reply.id);
  if (!taken.waiting.empty() || !taken.approvals.empty()) listsChanged.emit();
  return taken;
}

// ---- Stopping ----------------------------------------------------------------------------------

bool RunQueue::stopReplies(const std::function<bool(const QueuedRun&)>& test) {
  Pending taken = takePending(test);
  std::vector<std::string> running;
  for (const auto& [id, job] : jobs_) {
    if (test(job.live->run())) running.push_back(id);
  }
  if (running.empty() && taken.waiting.empty() && taken.approvals.empty()) return false;
  // Cancelled jobs stay in `jobs_` until the posted `runEnded` writes their final state, so their
  // slots and endpoints are not yet free here.
  for (const auto& id : running) cancelJob(id, jobs_.at(id));
  for (const auto& run : taken.waiting) endStopped(run);
  for (const auto& run : taken.approvals) ended_.push_back({endStopped(run), run.chat});
  // Removing a waiting reply can free its endpoint for a title that had to wait behind it.
  drain();
  // With the parked replies gone the queue may already be idle, and no job's end would come to
  // announce them.
  if (!taken.approvals.empty()) settleIfIdle();
  return true;
}

Message RunQueue::endStopped(const QueuedRun& run) {
  Message stopped = run.reply;
  stopped.state = RunState::stopped;
  stopped.info.ended = services.clock();
  persistOrHold(stopped, run.chat, true);
  return stopped;
}

bool RunQueue::stop(const std::string& reply) {
  return stopReplies([&](const QueuedRun& run) { return run.reply.id == reply; });
}

void RunQueue::stopReplies(const std::set<std::string>& ids) {
  stopReplies([&](const QueuedRun& run) { return ids.count(run.reply.id) > 0; });
}

void RunQueue::stopReplies(const std::string& chat) {
  stopReplies([&](const QueuedRun& run) { return run.chat == chat; });
}

void RunQueue::stop(const std::set<std::string>& chats) {
  // Titles go first, since `stopReplies` drains and could otherwise start one for a chat being
  // stopped.
  std::erase_if(titles_, [&](const PendingTitle& title) { return chats.count(title.chat) > 0; });
  for (auto& [connection, job] : titleJobs_) {
    // `cancelTitle` only posts the removal, so `titleJobs_` does not change during this walk.
    if (chats.count(job.chat)) cancelTitle(connection, job);
  }
  stopReplies([&](const QueuedRun& run) { return chats.count(run.chat) > 0; });
}

std::set<std::string> RunQueue::stopFiledConversations() {
  std::set<std::string> chats;
  eachRun([&](const QueuedRun& run) { chats.insert(run.chat); });
  for (const auto& title : titles_) chats.insert(title.chat);
  for (const auto& [connection, job] : titleJobs_) chats.insert(job.chat);
  std::set<std::string> filed;
  for (const auto& chat : chats) {
    // A chat the library no longer has counts as filed, like one in the Trash.
    if (!ChatStore(library_).chat(chat) ||
        ChatStore(library_).storedPlace(chat).status == ChatStatus::trash) {
      filed.insert(chat);
    }
  }
  if (!filed.empty()) stop(filed);
  std::set<std::string> replies;
  // Read again after the stop above. Jobs just cancelled are still listed, and cancelling one
  // twice does no harm, because the second end finds no matching job.
  eachRun([&](const QueuedRun& run) { replies.insert(run.reply.id); });
  // Each reply's own ancestors are walked: the library's whole set of hidden messages is not.
  std::set<std::string> pruned;
  for (const auto& reply : replies) {
    if (PrunedBranches(library_).isPruned(reply)) pruned.insert(reply);
  }
  if (!pruned.empty()) stopReplies(pruned);
  return filed;
}

void RunQueue::interrupt() {
  // Waiting runs and titles are taken out before any job is cancelled, so when the jobs end later
  // `drain` finds nothing from before to start.
  Pending taken = takePending([](const QueuedRun&) { return true; });
  titles_.clear();
  for (auto& [connection, job] : titleJobs_) cancelTitle(connection, job);
  for (auto* list : {&taken.waiting, &taken.approvals}) {
    for (const auto& run : *list) {
      Message interrupted = run.reply;
      interrupted.state = RunState::interrupted;
      persistOrHold(interrupted, run.chat, true);
    }
  }
  const auto snapshot = jobs_;
  for (const auto& [id, job] : snapshot) {
    cancelJob(id, jobs_.at(id));
    // Written at once, without waiting for the posted `runEnded`, which may not get to run when
    // the application is closing.
    persistOrHold(job.live->interrupt(), job.live->run().chat, true);
  }
}

void RunQueue::quit() {
  interrupt();
  retryWrites();
}

} // namespace quorl
