// Replication between computers against a real server: pouchdb-server 4.2.0 (the tests' pinned
// peer, in memory) on 127.0.0.1, with replicas that run for real: automatic sync, a threaded
// scheduler whose main queue is this program's thread, the CouchDB-protocol container, a keyring in
// memory. Four figures, the first with the library doubled to show growth:
//
// 1. Initial upload: the kept benchmark library (60 messages a chat, one chat of 2,000) of half the
//    chats and of all of them, linked with "create", until nothing is pending: wall time, this
//    process's CPU time (all threads) as a share of the wall, the server's CPU time (its
//    /proc/<pid>/stat) as the peer, records on the server, request bodies sent, records a second.
// 2. One edit on A seen on B: both linked and idle (B waiting in its long-poll), A renames a chat;
//    the time until B's library holds the new title, median and worst of `--edits` repeats.
// 3. Steady state: HTTP requests per hour per idle linked device (counted by the container) over
//    `--idle-seconds`, with one device and with `--devices` devices of one account on one server
//    (each its own library, all linked to the account's library), and the server's CPU share.
// 4. The projected initial upload of a 1.4 GB library at 10 and 100 Mbit/s: the bytes sent per
//    byte of library file, measured in (1), give the bytes on the wire; their transfer time is
//    added to this machine's processing time for the same bytes (sends are one request at a time,
//    so the two don't overlap), request and answer headers and round trips left out.
//
// Run (RelWithDebInfo; the first run builds the kept libraries of 2,500 and 5,000 chats, about 2
// and 4 minutes, 0.8 and 1.6 GB, and the server holds up to 2.5 GB meanwhile):
//   cmake --build build/rel --target replica_sync_bench markdown-examples
//   build/rel/bench/replica_sync_bench [--chats=5000] [--edits=20] [--idle-seconds=60]
//                                      [--devices=10]
// The defaults took 11 minutes here, 7.5 of them the two uploads; --chats=2500 halves those. A
// wait on the server lasts 55 s, so --idle-seconds=120 counts idle requests more finely.
//
// Figures (defaults; 8 shared cores, loaded by other builds):
//
//   1. Initial upload
//      chats messages lib MB wall s cpu s cpu % server s server% records requests sent MB rec/s
//       2500   151940    812  154.3  75.9  49.2    164.9   106.9  311756    42582     379  2020
//       5000   301940   1616  285.2 134.8  47.3    292.5   102.6  619631    81406     754  2173
//      doubled: wall x1.85, cpu x1.78, server x1.77, bytes x1.99
//      Later, with --chats=2000 (sent 154 and 304 MB, received 36 and 71 MB):
//       1000    61940    331   36.8  14.1  38.4     36.0    97.8  127031    10541
//       2000   121940    653   76.9  30.0  39.0     73.9    96.0  250181    20744
//      Our CPU is 39 % of the server's: about 111 us a record against its 285 us. The goal (our
//      CPU under a fifth of the wall) needs under about 60 us. A profile of our CPU (taken with
//      the recording batched as below): assembling a batch 27 % (reading the pending turns 16 %,
//      sealing 7 %, the stored system fields 3 %), recording saved records 19 % (each writes a
//      randomly placed index page in cloud_system and one in cloud_owner), the commits 13 %, the
//      WAL checkpointer 12 %, the HTTP thread 11 %, building the requests 8 %; a quarter of it is
//      malloc, free and copies, and most of the kernel's share is writing the log.
//      Recording a commit's 256 saved records with one statement per table (rows read through
//      json_each) was slower, not faster: a statement of many rows inside a transaction keeps a
//      statement journal, which outgrows its memory and goes to a file.
//      Then aliases (as many as turns) were listed past the last one awaited, as turns are, the
//      SHA-256 of record names fetched its digest once, and recording a save copied less. Back to
//      back with the build before (our CPU over the server's; a machine loaded by other builds):
//       1000 chats: 0.345 and 0.352 against 0.399 and 0.398 (share 34.5 and 34.8 % against 37.7
//                   and 37.9 %)
//       2000 chats: 0.352 and 0.371 against 0.403 and 0.397 (share 35.0 and 35.5 % against 38.1
//                   and 37.3 %)
//      A longer checkpoint step while sending (12,000 pages rather than 4,000) gained nothing
//      beyond the noise, nor did acknowledging 1,024 saves per commit rather than 256 (slower).
//      Then a saved turn stopped writing an owner row (its random name cost each save an index
//      page of its own in every commit; the indexed mark moved into its cloud_system row), batches
//      and requests copy and allocate less (Base64 straight into the writer, bodies sized up front,
//      no copy of a sealed batch or item), pending turns no longer draw a random id each, and the
//      library key keeps one keyed cipher context. In turns with the build before, three runs
//      each (our CPU over the server's; share of the wall; our CPU a record; a machine more loaded
//      than above, the server at 420-570 us a record):
//       1000 chats: 0.298 and 0.295 against 0.346, 0.338 and 0.331 (share 30.7 and
//                   28.1 % against 35.1, 33.0 and 33.2 %; 163 and 124 us against 132-166 us)
//       2000 chats: 0.307 and 0.319 against 0.364, 0.342 and 0.346 (share 30.7 and 29.2 % against
//                   35.8, 33.5 and 33.0 %; 160 and 141 us against 129-197 us)
//      doubled, our CPU x1.93 and x2.25 against x1.92, x2.29 and x2.34 (the server's x1.87 and
//      x2.09 against x1.82, x2.27 and x2.24): the cost a record stays flat with the library.
//      The profile after (perf, 1,000 chats): assembling a batch 27 % (pending turns 9 %, sealing
//      6 %, the stored system fields 5 %), recording saved records 12 % (their system fields 5 %,
//      the acknowledgements 5 %, owner rows 1 % where they were 3 %), the commits 7 % (were 9 %),
//      the WAL checkpointer 3 % (were 6 %), building requests and reading answers 12 %, the HTTP
//      thread 19 % (most of it inside libcurl); malloc and free still 14 %.
//      Then a keyed sealer drew its nonces 64 at a time: each RAND_bytes cost OpenSSL a getpid
//      system call and a lock, 3 % of our CPU. In turns with the build before (our CPU over the
//      server's; share of the wall; our CPU a record; a machine loaded by another benchmark):
//       1000 chats: 0.274 and 0.289 against 0.293 and 0.300 (share 30.3 and 31.7 % against 31.9
//                   and 32.5 %; 122 and 113 us against 118 and 133 us)
//       2000 chats: 0.295 and 0.303 against 0.310 and 0.315 (share 31.3 and 31.9 % against 30.3
//                   and 32.9 %; 122 and 118 us against 142 and 118 us)
//      Waking a thread waiting on a fetch once a request, instead of for the head, the body and
//      the end, was tried with it and dropped: the profile showed no gain (the later posts mostly
//      found the waiter awake). The HTTP thread is hardly libcurl's own work: of its 230-280 us a
//      request, sending the body is a quarter (the loopback's receiving side runs in the
//      sender's system call), polling a fifth, receiving a seventh, waking the waiter 6-8 %,
//      making and freeing the easy handle 5 %, decoding the server's Brotli answers 5 %. The
//      connection is reused, "Expect:" is off and bodies go in one piece. The profile after
//      (perf, 1,000 chats, with the dropped change in): assembling a batch 21 % (pending turns 6 %,
//      sealing 2 % where it was 4 %, the stored system fields 5 %), recording saved records 10 %,
//      the commits 7 %, the WAL checkpointer 4 %, building requests and reading answers 12 %, the
//      HTTP thread 20 %; malloc and free 14 %, SQLite's file locks (fcntl) 2 %.
//      Then a batch was assembled inside one transaction (each of its dozen reads began and ended
//      a read transaction of its own, taking the log's locks each time), the sent event took the
//      saved records over instead of copying them, and indexing a saved record stopped digesting
//      its name a second time. In turns with the build before, --chats=1000 (our CPU over the
//      server's at 500 and 1,000 chats; a machine shared with fuzzing runs, the share of the wall
//      19-31 % as the server was starved or not, so only the ratio compares):
//        before: 0.306 and 0.317, 0.296 and 0.309, 0.292 and 0.305, 0.290 and 0.296, 0.283 and
//                0.299, 0.293 and 0.308 (139-211 us a record)
//        after:  0.285 and 0.298, 0.281 and 0.292 (139-179 us a record)
//      About 3 % less, at the edge of the noise; the profile agrees: the log's read locks 2.1 % of
//      our CPU where they were 3.8 %, record copies 1.6 % (2.5 %), none for the sent event (1.1 %),
//      malloc and free 15.5 % (18 %), the batch's own BEGIN and COMMIT 1.8 %.
//      Tried and dropped (no gain beyond the noise): running a waited-on fetch on the waiting
//      thread itself, with a multi handle of the client's kept with its connections between
//      waits, and easy handles reused: 0.256 and 0.286, 0.280 and 0.301 against 0.283 and 0.299,
//      0.282 and 0.298; the HTTP part stayed 22 % of our CPU (21 % for the I/O thread and the
//      waiter before): the waiter's own poll and receive took what the hand-off had cost (the
//      kernel's socket locks, contended in the receive, 3 %). Reused easy handles alone, on top of
//      the kept step: 0.286 and 0.298, 0.279 and 0.296. BEGIN and COMMIT through the statement
//      cache (SQLite parsed their text for each transaction, half of the batch's own 1.8 %):
//      0.287 and 0.285, 0.294 and 0.301 against 0.283 and 0.299, 0.293 and 0.308.
//      The profile after (perf, 1,000 chats): assembling a batch 30 % (pending turns 13 %, sealing
//      5 %, the stored system fields 4.5 %), recording saved records 15 % (acknowledgements 6 %,
//      system fields 5 %), the commits 7.5 %, the WAL checkpointer 3.5 %, the HTTP thread and its
//      waiter 20 %, reading the changes the server echoes back while sending 3 %; malloc and free
//      15.5 %. Most of what is left is SQLite's own work a record (three statements to record
//      it, two joins to read it) and the loopback's system calls, at the transport floor.
//      Then the engine gathered the replica's batches into one save request, each batch still
//      reported by a sent event of its own (the replica leaves out of a later batch what it handed
//      over until the report, and ends the gathering after attachment work or deletions). In
//      turns with the build before, --chats=1000, three runs each, 64 records a request (our CPU
//      over the server's; share of the wall; our CPU a record; the server's; a machine loaded by
//      other builds):
//        before: 0.280, 0.287, 0.276 (21.0, 22.5, 23.0 %; 229, 227, 233 us; 818, 791, 845 us)
//        after:  0.340, 0.321, 0.324 (22.6, 24.2, 25.0 %; 172, 174, 176 us; 508, 542, 544 us)
//      Our CPU a record fell by a quarter, the server's by more than a third (10,649 requests
//      became 4,548, the wall 129-139 s became 89-97 s): the ratio and the share of the wall rose,
//      as the server's cost a request was a larger part of its work than ours was of our own.
//      Acknowledging a saved record then stopped copying it into a list (a turn's copy held its
//      text; not measured alone, it is in both builds below). Tried and dropped: 256 records a
//      request, in turns with 64, two runs each (a machine less loaded, the server at 93-104 % of
//      a core):
//        64:  0.310, 0.318 (32.3, 29.6 %; 165, 182 us; 533, 572 us)
//        256: 0.328, 0.330 (31.2, 32.0 %; 153, 151 us; 466, 458 us)
//      (at 500 chats 0.293 and 0.297 with 64, 0.296 and 0.290 with 256): an eighth less of our
//      CPU a record and a sixth less of the server's, but the test of a computer killed before it
//      recorded four saved requests needs those four to hold fewer records than one commit of
//      acknowledgements (256); 128 a request fails it too. A larger commit was slower before.
//      Kept at 64: our CPU a record a quarter below the build before, the server's more than a
//      third; our share of the wall, bounded by the server, 23-32 % (as the machine's load let the
//      server run) against the goal's 20 %, since each saving on the transport saved the server at
//      least as much.
//      The profile after (perf on this process alone, 45 s of the 1,000-chat upload, 64 records a
//      request): assembling a batch 25 % (pending records 8.7 %, of them the turns 6.8 %; the
//      stored system fields 5.3 %; sealing 4.6 %; the batch's BEGIN and COMMIT 2 %), recording
//      saved records 30 % (their bookkeeping 15.6 %: system fields 7.8 %, acknowledgements 5.5 %;
//      the commits 9.6 %; finishing staged entries, the inbox and the pending check 3.5 %),
//      building requests and reading answers 12.6 % (allocating the body and copying each saved
//      record for its answer 2.1 %, noting our own writes 1.2 %), the HTTP thread 13.6 %, reading
//      the changes the server echoes back 5.5 % (a revision-only page a hundred rows long), the
//      checkpointer 4.4 %; malloc and free 15-17 %, spread thinly (no caller above 1.5 %). Nearly
//      all of assembling and recording is inside SQLite: a record's two joins to read it and the
//      three statements to record it touch randomly placed index pages (`cloud_system`'s id, the
//      turns' ids), and the plan of the pending-turns read is already a seek on its partial index
//      and two lookups a row (the message, its details).
//      Not tried for lack of time: pages of revisions longer than a hundred rows while the echoes
//      are nearly all our own, and saved records handed back without a copy (the database interface
//      takes the records it saves as constants).
//   2. One edit on A seen on B (20 edits): median 0.71 s, worst 1.13 s, best 0.29 s (goal under
//      2 s). The spread is the phase of the replica's once-a-second poll that notices the commit.
//   3. Idle linked devices over 60 s (and again over 120 s): 120 requests per hour per device with
//      1 and with 10 devices: a 55 s long-poll of the changes, a 1 s pause, and the zone's marker
//      read before each wait. This process 0.3 % and 0.9 % of a core; the server 1.0 % and 2.0 %.
//   4. 0.467 bytes of request body per byte of library file (sealed turns are Base64 in JSON, but
//      the file also holds indexes and search tables that never travel): 1.4 GB is 653 MB on the
//      wire. 247 s of processing here (scaled from 5,000 chats) plus the transfer:
//      10 Mbit/s: 523 s + 247 s = 12.8 min; 100 Mbit/s: 52 s + 247 s = 5.0 min.

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/Timing.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"
#include "tests/Replica/ComputerReplica.hpp"
#include "tests/Replica/PouchServer.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

struct Options {
  int chats = 5000;
  int edits = 20;
  int idleSeconds = 60;
  int devices = 10;
};

// Wall, this process's and the server's processor time from a start.
class Stopwatch {
 public:
  explicit Stopwatch(pid_t server) : server_(server) {}
  double wall() const { return bench::millisecondsSince(wall_) / 1000; }
  double cpu() const { return bench::processorSeconds() - cpu_; }
  double serverCPU() const { return bench::processorSeconds(server_) - serverCPU_; }

 private:
  pid_t server_;
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  double cpu_ = bench::processorSeconds();
  double serverCPU_ = bench::processorSeconds(server_);
};

// One computer: its library, keyring, container and replica, sharing the main queue.
struct Device {
  Device(testing::ThreadedScheduler& main, const std::string& url, const std::string& account,
         const std::filesystem::path& folder, std::shared_ptr<MemoryKeychain> keys)
      : keychain(std::move(keys)),
        container(std::make_shared<CouchCloudContainer>(
            url, account, "", std::string(CloudReplica::currentContainer))) {
    std::filesystem::create_directories(folder);
    library = Library::open(folder / "library.sqlite3");
    replica = testing::makeComputerReplica(
        *library, main, [reach = container] { return reach; }, keychain, folder, true);
  }
  ~Device() {
    // The engine's wait on the server ends with it, before the library closes.
    replica.reset();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Linked, and nothing left to send.
  bool settled() const {
    const auto& engine = replica->engine();
    return replica->linked() && engine && !replica->starting() &&
           !engine->hasPendingUntrackedChanges() && !engine->isFetching() &&
           replica->stagedCount() == 0 && !replica->hasReadyUploads();
  }

  std::shared_ptr<MemoryKeychain> keychain;
  std::shared_ptr<CouchCloudContainer> container;
  std::unique_ptr<Library> library;
  std::shared_ptr<CloudReplica> replica;
};

class SyncBench {
 public:
  explicit SyncBench(Options options) : options_(options) {
    if (const std::string why = testing::pouchServerUnavailable(server_); !why.empty()) {
      throw std::runtime_error(why);
    }
  }

  void run() {
    std::printf("pouchdb-server pid %d at %s; scratch %s\n\n", server_->pid(),
                server_->url().c_str(), scratch_.file("").c_str());
    // The idle devices first, on a server that has not yet freed the large libraries.
    const Idle one = idle(1);
    const Idle many = idle(options_.devices);
    const Latency latency = editLatency();
    std::vector<Upload> uploads;
    for (const int chats : {options_.chats / 2, options_.chats}) uploads.push_back(upload(chats));
    report(uploads, latency, one, many);
  }

 private:
  struct Upload {
    int chats = 0;
    std::int64_t messages = 0;
    std::uintmax_t libraryBytes = 0;
    double wall = 0, cpu = 0, serverCPU = 0;
    std::int64_t records = 0;
    CouchTraffic traffic;
  };
  struct Latency {
    std::vector<double> seconds;
  };
  struct Idle {
    int devices = 0;
    double interval = 0;
    std::uint64_t requests = 0;
    double cpu = 0, serverCPU = 0;
  };

  // Runs the main queue until `done` holds, asking it at most once per `every`; false after
  // `most`. A question that reads the library is asked seldom, so that it adds little to the
  // processor time measured.
  bool runUntil(const std::function<bool()>& done, Seconds most, Seconds every = 0s) {
    const auto start = std::chrono::steady_clock::now();
    auto asked = start;
    while (!done()) {
      do {
        if (std::chrono::steady_clock::now() > start + most) return false;
        main_.runDue(50ms);
      } while (std::chrono::steady_clock::now() < asked + every);
      asked = std::chrono::steady_clock::now();
    }
    return true;
  }
  void runFor(Seconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    runUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
  }

  std::unique_ptr<Device> device(const std::string& account, const std::string& name,
                                 std::shared_ptr<MemoryKeychain> keys = nullptr) {
    if (!keys) keys = std::make_shared<MemoryKeychain>();
    return std::make_unique<Device>(main_, server_->url(), account, scratch_.file(account) / name,
                                    std::move(keys));
  }

  // Discovers the server's offer and accepts it; throws when the device ends up unlinked.
  void link(Device& device, CloudLibraryOffer::Action expected) {
    bool found = false;
    device.replica->discover([&] { found = true; });
    if (!runUntil([&] { return found; }, 60s) || !device.replica->offer()) {
      throw std::runtime_error("No offer: " + device.replica->status());
    }
    if (device.replica->offer()->action != expected) {
      throw std::runtime_error("Unexpected offer: " +
                               std::string(actionText(device.replica->offer()->action)));
    }
    bool started = false;
    device.replica->start(device.replica->offer(), false, [&] { started = true; });
    if (!runUntil([&] { return started; }, 3600s) || !device.replica->linked()) {
      throw std::runtime_error("Not linked: " + device.replica->status());
    }
  }

  void settle(Device& device, Seconds most) {
    if (!runUntil([&] { return device.settled(); }, most, 250ms)) {
      throw std::runtime_error("Still sending after " + std::to_string(most.count()) +
                               " s: " + device.replica->status());
    }
  }

  // The records the server holds in the account's library.
  std::int64_t serverRecords(const std::string& account) {
    HTTPRequest get;
    get.url = server_->url() + "/" +
              CouchCloudDatabase::databaseName(account, CloudRecordLayout::libraryZone);
    const HTTPReply reply = http_.fetchAndWait(get);
    const JSONValue body = parseJSON(reply.body);
    const JSONValue* count = body.object() ? body.object()->find("doc_count") : nullptr;
    return count && count->number() ? count->number()->int64().value_or(-1) : -1;
  }

  void removeLibrary(const std::string& account) {
    CouchCloudDatabase(CouchServer{server_->url(), account, ""}, account)
        .deleteZone(std::string(CloudRecordLayout::libraryZone));
  }

  Upload upload(int chats) {
    const std::filesystem::path kept = bench::benchLibrary(chats);
    const std::string account = "upload-" + std::to_string(chats);
    const std::filesystem::path folder = scratch_.file(account) / "a";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kept, folder / "library.sqlite3");
    Upload result{.chats = chats, .libraryBytes = std::filesystem::file_size(kept)};
    {
      auto a = device(account, "a");
      result.messages =
          std::stoll(*a->library->query("SELECT count(*) FROM message").front().at(0));
      std::fprintf(stderr, "Uploading %d chats (%lld messages, %.0f MB)…\n", chats,
                   static_cast<long long>(result.messages),
                   static_cast<double>(result.libraryBytes) / 1e6);
      const CouchTraffic before = a->container->traffic();
      const Stopwatch watch(server_->pid());
      link(*a, CloudLibraryOffer::Action::create);
      settle(*a, 3600s);
      result.wall = watch.wall();
      result.cpu = watch.cpu();
      result.serverCPU = watch.serverCPU();
      const CouchTraffic after = a->container->traffic();
      result.traffic = {after.requests - before.requests, after.bytesSent - before.bytesSent,
                        after.bytesReceived - before.bytesReceived};
      result.records = serverRecords(account);
    }
    std::fprintf(stderr, "  %.1f s wall, %.1f s CPU, server %.1f s CPU, %lld records\n",
                 result.wall, result.cpu, result.serverCPU, static_cast<long long>(result.records));
    removeLibrary(account);
    bench::removeLibraryFiles(folder / "library.sqlite3");
    return result;
  }

  Latency editLatency() {
    const std::string account = "edit";
    const std::filesystem::path folder = scratch_.file(account) / "a";
    std::filesystem::create_directories(folder);
    bench::buildLibrary(folder / "library.sqlite3", 30);
    auto a = device(account, "a");
    link(*a, CloudLibraryOffer::Action::create);
    settle(*a, 600s);
    // B was given the library key before.
    auto b = device(account, "b", a->keychain);
    link(*b, CloudLibraryOffer::Action::restore);
    settle(*b, 600s);
    const std::string chat =
        *a->library->query("SELECT id FROM chat ORDER BY id LIMIT 1").front().at(0);
    if (!ChatStore(*b->library).chat(chat)) throw std::runtime_error("B lacks A's chats.");
    runFor(3s);

    Latency latency;
    for (int i = 0; i < options_.edits; ++i) {
      const std::string title = "Renamed on A " + std::to_string(i);
      const auto start = std::chrono::steady_clock::now();
      ChatStore(*a->library).setTitle(title, chat, TitleSource::manual);
      const bool seen = runUntil(
          [&] {
            const auto shown = ChatStore(*b->library).chat(chat);
            return shown && shown->title == title;
          },
          60s);
      if (!seen) throw std::runtime_error("B never saw edit " + std::to_string(i));
      latency.seconds.push_back(bench::millisecondsSince(start) / 1000);
      std::fprintf(stderr, "Edit %d seen on B after %.3f s\n", i, latency.seconds.back());
      // Idle again, at a moment that falls elsewhere in the replicas' once-a-second beat.
      runFor(Seconds(1.0 + 0.137 * (i % 7)));
    }
    a.reset();
    b.reset();
    removeLibrary(account);
    return latency;
  }

  Idle idle(int count) {
    const std::string account = "idle-" + std::to_string(count);
    const std::filesystem::path folder = scratch_.file(account) / "d0";
    std::filesystem::create_directories(folder);
    bench::buildLibrary(folder / "library.sqlite3", 5);
    std::vector<std::unique_ptr<Device>> devices;
    devices.push_back(device(account, "d0"));
    link(*devices.front(), CloudLibraryOffer::Action::create);
    settle(*devices.front(), 600s);
    for (int i = 1; i < count; ++i) {
      devices.push_back(device(account, "d" + std::to_string(i), devices.front()->keychain));
      link(*devices.back(), CloudLibraryOffer::Action::restore);
    }
    for (const auto& d : devices) settle(*d, 600s);
    // Whatever the links set off is over before the count begins.
    runFor(5s);

    auto requests = [&] {
      std::uint64_t sum = 0;
      for (const auto& d : devices) sum += d->container->traffic().requests;
      return sum;
    };
    const std::uint64_t before = requests();
    const Stopwatch watch(server_->pid());
    runFor(Seconds(options_.idleSeconds));
    Idle result{.devices = count,
                .interval = watch.wall(),
                .requests = requests() - before,
                .cpu = watch.cpu(),
                .serverCPU = watch.serverCPU()};
    std::fprintf(stderr, "%d idle devices: %llu requests in %.0f s\n", count,
                 static_cast<unsigned long long>(result.requests), result.interval);
    devices.clear();
    removeLibrary(account);
    return result;
  }

  void report(const std::vector<Upload>& uploads, const Latency& latency, const Idle& one,
              const Idle& many) {
    std::printf("\n1. Initial upload (link with \"create\" until nothing is pending)\n");
    std::printf("%8s %9s %9s %8s %8s %7s %9s %8s %9s %9s %8s %8s %9s\n", "chats", "messages",
                "lib MB", "wall s", "cpu s", "cpu %", "server s", "server%", "records", "requests",
                "sent MB", "recv MB", "rec/s");
    for (const Upload& u : uploads) {
      std::printf("%8d %9lld %9.0f %8.1f %8.1f %7.1f %9.1f %8.1f %9lld %9llu %8.0f %8.0f %9.0f\n",
                  u.chats, static_cast<long long>(u.messages),
                  static_cast<double>(u.libraryBytes) / 1e6, u.wall, u.cpu, 100 * u.cpu / u.wall,
                  u.serverCPU, 100 * u.serverCPU / u.wall, static_cast<long long>(u.records),
                  static_cast<unsigned long long>(u.traffic.requests),
                  static_cast<double>(u.traffic.bytesSent) / 1e6,
                  static_cast<double>(u.traffic.bytesReceived) / 1e6,
                  static_cast<double>(u.records) / u.wall);
    }
    if (uploads.size() == 2) {
      std::printf("   doubled: wall x%.2f, cpu x%.2f, server x%.2f, bytes x%.2f\n",
                  uploads[1].wall / uploads[0].wall, uploads[1].cpu / uploads[0].cpu,
                  uploads[1].serverCPU / uploads[0].serverCPU,
                  static_cast<double>(uploads[1].traffic.bytesSent) /
                      static_cast<double>(uploads[0].traffic.bytesSent));
    }

    std::printf("\n2. One edit on A visible on B (%zu edits)\n", latency.seconds.size());
    std::printf("   median %.3f s, worst %.3f s, best %.3f s\n",
                bench::percentile(latency.seconds, 0.5), bench::percentile(latency.seconds, 1.0),
                bench::percentile(latency.seconds, 0.0));

    std::printf("\n3. Idle linked devices over %.0f s\n", one.interval);
    std::printf("%8s %10s %16s %8s %9s\n", "devices", "requests", "req/h/device", "cpu %",
                "server%");
    for (const Idle& i : {one, many}) {
      std::printf("%8d %10llu %16.0f %8.2f %9.2f\n", i.devices,
                  static_cast<unsigned long long>(i.requests),
                  static_cast<double>(i.requests) * 3600 / i.interval / i.devices,
                  100 * i.cpu / i.interval, 100 * i.serverCPU / i.interval);
    }

    const Upload& big = uploads.back();
    const double wirePerByte =
        static_cast<double>(big.traffic.bytesSent) / static_cast<double>(big.libraryBytes);
    const double target = 1.4e9;
    const double local = big.wall * target / static_cast<double>(big.libraryBytes);
    std::printf("\n4. Projected initial upload of a 1.4 GB library\n");
    std::printf("   %.3f bytes sent per library byte (%d chats): %.0f MB on the wire; "
                "processing here %.0f s\n",
                wirePerByte, big.chats, wirePerByte * target / 1e6, local);
    for (const double mbits : {10.0, 100.0}) {
      const double transfer = wirePerByte * target * 8 / (mbits * 1e6);
      std::printf("   at %3.0f Mbit/s: %.0f s transfer + %.0f s processing = %.1f min\n", mbits,
                  transfer, local, (transfer + local) / 60);
    }
  }

  Options options_;
  bench::Scratch scratch_;
  std::unique_ptr<testing::PouchServer> server_;
  // One worker per long-poll of the most devices at once, and a few for the rest.
  testing::ThreadedScheduler main_{static_cast<std::size_t>(options_.devices) + 4};
  HTTPClient http_;
};

int argument(std::string_view text, std::string_view name, int fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  if (!text.starts_with(prefix)) return fallback;
  int value = 0;
  const std::string_view digits = text.substr(prefix.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) {
    throw std::runtime_error("Not a positive number: " + std::string(text));
  }
  return value;
}

} // namespace
} // namespace quorl

int main(int argc, char** argv) {
  using namespace quorl;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    Options options;
    for (int i = 1; i < argc; ++i) {
      const std::string_view text = argv[i];
      if (!text.starts_with("--chats=") && !text.starts_with("--edits=") &&
          !text.starts_with("--idle-seconds=") && !text.starts_with("--devices=")) {
        throw std::runtime_error("Unknown argument " + std::string(text) +
                                 "; takes --chats=, --edits=, --idle-seconds=, --devices=.");
      }
      options.chats = argument(text, "chats", options.chats);
      options.edits = argument(text, "edits", options.edits);
      options.idleSeconds = argument(text, "idle-seconds", options.idleSeconds);
      options.devices = argument(text, "devices", options.devices);
    }
    SyncBench(options).run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "replica_sync_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
