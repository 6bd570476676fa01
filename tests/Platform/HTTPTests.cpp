/*
 * Runs the HTTP client against a real server on this machine and checks what it delivers, when it
 * stops and how it reports failure. A transfer posts its events to a manually run queue, and the
 * test thread runs that queue in runUntil, so handlers run at moments the test controls. Outcome
 * records those events. Server handlers run on threads of their own, so they share atomics, a
 * mutex or the `release` gate with the test. The tests at the end need no server: they check date
 * parsing and redirect rules as plain functions.
 */
#include "QuorlCore/Platform/HTTP.hpp"

#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Platform/QueueRunning.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::Gate;
using testing::LocalHTTPServer;

// What a transfer handed to the queue, and in which order.
struct Outcome {
  // Stays empty when a transfer fails before an answer's head arrives, which tells a failed
  // connection from an answer cut short.
  std::optional<HTTPResponse> response;
  std::string body;
  std::vector<std::string> steps; // "response", "data", "done"
  std::optional<HTTPError> error;
  bool finished = false;
  bool offQueue = false; // a handler ran on another thread than the test's

  // The handlers keep a pointer to this object, so it must stay in place while they can still be
  // called. The calling thread's id is taken here, so call this on the thread that will run the
  // queue.
  HTTPHandlers handlers() {
    const auto here = std::this_thread::get_id();
    const auto note = [this, here](const char* step) {
      if (std::this_thread::get_id() != here) offQueue = true;
      // Repeats in a row collapse into one step: forty pieces of a body read as a single "data". A
      // piece after "done" would still show as a further step.
      if (steps.empty() || steps.back() != step) steps.emplace_back(step);
    };
    return {
        .response =
            [this, note](const HTTPResponse& r) {
              note("response");
              response = r;
            },
        .data =
            [this, note](std::string_view bytes) {
              note("data");
              body.append(bytes);
            },
        .done =
            [this, note](const std::optional<HTTPError>& e) {
              note("done");
              error = e;
              finished = true;
            },
    };
  }
};

class HTTPTest : public ::testing::Test {
 protected:
  // Runs the queue on the calling thread until the condition holds or the limit passes. With a
  // condition that stays false it simply keeps the queue running for that long, which tests use to
  // give late deliveries a chance to appear.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return quorl::testing::runUntil(queue, condition, limit);
  }

  // Runs `request` to its end and returns what it handed over.
  Outcome perform(HTTPRequest request) {
    // The handlers point into this local, so the method waits for `finished` before returning it.
    // The task is kept beside it for the same time.
    Outcome outcome;
    HTTPTask task = client.start(std::move(request), queue, outcome.handlers());
    EXPECT_TRUE(runUntil([&] { return outcome.finished; }));
    return outcome;
  }

  // Serves "/endless": a tick every millisecond until the client goes away (then `serverSawClose`
  // is set) or the test ends.
  void serveEndless() {
    local.server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         // Waiting on the gate does two jobs: it spaces the ticks
                                         // by a millisecond and ends the loop when the test is
                                         // over. A failed write, once the client has closed its
                                         // connection, ends it too.
                                         while (sink.write("tick\n", 5) && !release.waitFor(1ms)) {
                                         }
                                         // Also set when the gate opens, so the flag says
                                         // something about the client only before the gate is
                                         // opened.
                                         serverSawClose = true;
                                         return false;
                                       });
    });
    // Starts the server as well, so a test that needs further routes adds them before calling
    // serveEndless().
    local.start();
  }

  // Fills in the address and leaves the other fields at their defaults. Despite its name it also
  // serves as the base for POST requests, whose tests then change the method.
  static HTTPRequest get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    return request;
  }

  // In this order, so that the client goes first (closing its connections), then the server
  // (joining its handlers), then what the handlers use.
  Gate release; // opened at the end, so handlers that wait on it let the server stop
  // Atomic because a server thread writes it while the test thread reads it.
  std::atomic<bool> serverSawClose{false};
  ManualScheduler queue;
  LocalHTTPServer local;
  HTTPClient client;

  // Runs before the members are destroyed. Handlers still waiting on the gate can then return, and
  // the server's destructor does not have to wait out their timeouts.
  void TearDown() override { release.open(); }
};

TEST_F(HTTPTest, SendsTheRequestAndHandsOverStatusHeadersAndBodyOnTheQueue) {
  local.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The handler sends back what it received, the method and a header as response headers and the
    // body as content, so one answer shows both directions.
    res.set_header("X-Method", req.method);
    res.set_header("X-Seen-Token", req.get_header_value("X-Token"));
    res.set_content(req.body, req.get_header_value("Content-Type").c_str());
  });
  local.start();

  HTTPRequest request = get(local.url("/echo"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"X-Token", "t1"}};
  request.body = R"({"model":"m","stream":true})";
  const Outcome outcome = perform(request);

  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.offQueue);
  EXPECT_EQ(outcome.steps, (std::vector<std::string>{"response", "data", "done"}));
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 201);
  EXPECT_EQ(outcome.response->url, local.url("/echo"));
  // Header names are asked for in other letter cases than they were sent in, so the lookup has to
  // ignore case.
  EXPECT_EQ(outcome.response->header("x-method"), "POST");
  EXPECT_EQ(outcome.response->header("X-SEEN-TOKEN"), "t1");
  EXPECT_EQ(outcome.response->header("Content-Type"), "application/json");
  EXPECT_EQ(outcome.body, request.body);
}

TEST_F(HTTPTest, DeliversAStreamedBodyInOrderAsItArrives) {
  // Written on the test thread inside the data handler and read by the server's thread.
  std::atomic<int> delivered{0};
  local.server.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
          for (int i = 0; i < 40; ++i) {
            const std::string event = "data: " + std::to_string(i) + "\n\n";
            sink.write(event.data(), event.size());
            // Each event waits until the client has handed the one before to the queue, so the
            // chunks really arrive one by one.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // After sending event i the server waits for i + 1 complete events: the first wait
            // ends at 1. The deadline turns a lost event into a failed test rather than a hang.
            while (delivered.load() <= i && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(200us);
            }
          }
          sink.done();
          return true;
        });
  });
  local.start();

  Outcome outcome;
  HTTPHandlers handlers = outcome.handlers();
  std::vector<std::string> pieces;
  // The wrapped handler runs first, so the new bytes are already in `outcome.body` when the events
  // in it are counted.
  handlers.data = [&, inner = handlers.data](std::string_view bytes) {
    inner(bytes);
    pieces.emplace_back(bytes);
    // Each event ends in two line feeds, so half their number is the number of complete events:
    // six line feeds make three.
    delivered = static_cast<int>(std::count(outcome.body.begin(), outcome.body.end(), '\n') / 2);
  };
  HTTPTask task = client.start(get(local.url("/stream")), queue, std::move(handlers));
  ASSERT_TRUE(runUntil([&] { return outcome.finished; }));

  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "data: " + std::to_string(i) + "\n\n";
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.offQueue);
  EXPECT_EQ(outcome.body, expected);
  // The server holds each event back until the one before was handled, so forty events have to
  // come as forty separate pieces.
  EXPECT_EQ(pieces.size(), 40u);
  EXPECT_EQ(outcome.steps, (std::vector<std::string>{"response", "data", "done"}));
  EXPECT_FALSE(task.isActive());
}

// Silence is tried at two points: "/stall" goes quiet after its first bytes, "/silent" before it
// has sent even a status.
TEST_F(HTTPTest, FailsWhenTheServerGoesQuietForTheIdleTimeout) {
  local.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&](std::size_t, httplib::DataSink& sink) {
                                       sink.write("data: 1\n\n", 9);
                                       // Far longer than the 150 ms idle timeout, so the client
                                       // gives up first. The gate ends the wait early at teardown.
                                       release.waitFor(10s);
                                       return false;
                                     });
  });
  local.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    release.waitFor(10s);
    res.set_content("late", "text/plain");
  });
  local.start();

  for (const char* path : {"/stall", "/silent"}) {
    SCOPED_TRACE(path);
    HTTPRequest request = get(local.url(path));
    request.idleTimeout = 150ms;
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), HTTPError::Kind::timedOut);
    EXPECT_EQ(outcome.error->message(), "The server stopped answering.");
    // Timing is checked from below alone, since a busy machine may take longer but a correct
    // timeout cannot fire early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    // What arrived before the silence has still been handed over; the failure does not take it
    // back.
    EXPECT_EQ(outcome.body, path == std::string("/stall") ? "data: 1\n\n" : "");
  }
}

TEST_F(HTTPTest, ATotalTimeoutEndsAStreamThatKeepsTrickling) {
  local.server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&](std::size_t, httplib::DataSink& sink) {
                                       // Up to 200 dots, 20 ms apart, last about four seconds,
                                       // well past the total timeout of 300 ms.
                                       for (int i = 0; i < 200 && !release.waitFor(20ms); ++i)
                                         sink.write(".", 1);
                                       sink.done();
                                       return true;
                                     });
  });
  local.start();

  HTTPRequest request = get(local.url("/trickle"));
  // Set far above the gap between dots, so the total timeout is the one that can end this
  // transfer.
  request.idleTimeout = 10s;
  request.totalTimeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = perform(request);
  // Lets the server's handler stop now instead of trickling on until teardown.
  release.open();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), HTTPError::Kind::timedOut);
  EXPECT_EQ(outcome.error->message(), "The server took too long to answer.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(outcome.body.empty()); // bytes kept coming: the idle timeout alone never fired
}

TEST_F(HTTPTest, CancellingStopsTheTransferAtOnceAndNothingArrivesAfter) {
  serveEndless();

  // Cancelled from inside a handler while more is on its way.
  Outcome first;
  // Declared before the handler that cancels it, and assigned below. The handler cannot meet the
  // empty task, because it runs when this thread runs the queue, which is after the assignment.
  HTTPTask task;
  HTTPHandlers handlers = first.handlers();
  handlers.data = [&, inner = handlers.data](std::string_view bytes) {
    inner(bytes);
    task.cancel();
  };
  task = client.start(get(local.url("/endless")), queue, std::move(handlers));
  ASSERT_TRUE(runUntil([&] { return !first.body.empty(); }));
  const std::string seen = first.body;
  EXPECT_FALSE(task.isActive());
  // The server has to see the closed connection within a second, so cancelling must end the
  // network transfer as well as the callbacks.
  EXPECT_TRUE(runUntil([&] { return serverSawClose.load(); }, 1s));
  // Keeps the queue running a little longer, so anything still delivered after the cancel would
  // change `first.body`.
  runUntil([] { return false; }, 50ms);
  EXPECT_EQ(first.body, seen);
  // Cancelling through the task also suppresses the final callback. A cancelled token behaves
  // differently: it ends the transfer with an error.
  EXPECT_FALSE(first.finished);

  // Cancelled while a delivery is already posted and waiting on the queue.
  serverSawClose = false;
  Outcome second;
  HTTPTask waiting = client.start(get(local.url("/endless")), queue, second.handlers());
  // Waits until something is posted but does not run it, so the cancel meets a delivery already on
  // the queue.
  ASSERT_TRUE(queue.waitForWork(5s));
  waiting.cancel();
  runUntil([] { return false; }, 50ms);
  // Not even the response step may appear: work posted before the cancel has to find out that it
  // is no longer wanted.
  EXPECT_TRUE(second.steps.empty());
  EXPECT_TRUE(runUntil([&] { return serverSawClose.load(); }, 1s));
}

TEST_F(HTTPTest, ACancelledTokenEndsTheTransferWithACancellationError) {
  serveEndless();

  CancellationToken token;
  HTTPRequest request = get(local.url("/endless"));
  // The request holds a copy of the token, and cancelling the test's own copy reaches it, so the
  // copies share one state.
  request.cancellation = token;
  Outcome outcome;
  HTTPTask task = client.start(request, queue, outcome.handlers());
  ASSERT_TRUE(runUntil([&] { return !outcome.body.empty(); }));
  token.cancel();
  // The end still comes through the queue, so the handlers learn of it in the usual way, unlike
  // after task.cancel().
  ASSERT_TRUE(runUntil([&] { return outcome.finished; }, 3s));
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->isCancellation());
  EXPECT_EQ(outcome.error->message(), "The request was cancelled.");
}

TEST_F(HTTPTest, FailsABodyPastItsCap) {
  const std::string big(100 * 1024, 'x');
  // This route announces its length up front, while "/chunked" does not, so there the cap has to
  // be applied to bytes as they arrive.
  local.server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  local.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      // Sends 102,400 bytes as 102 pieces of 1000 and a last one of 400, which std::min keeps
      // inside the string.
      for (std::size_t at = 0; at < big.size(); at += 1000) {
        sink.write(big.data() + at, std::min<std::size_t>(1000, big.size() - at));
      }
      sink.done();
      return true;
    });
  });
  local.start();

  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    HTTPRequest request = get(local.url(path));
    request.maxResponseBytes = 10 * 1024;
    const Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), HTTPError::Kind::tooLarge);
    EXPECT_EQ(outcome.error->message(), "The server’s answer is larger than 10 KB.");
    // Part of the body may have been delivered before the failure, but not more than the cap.
    EXPECT_LE(outcome.body.size(), request.maxResponseBytes);
  }
  // At the cap exactly, the body passes.
  HTTPRequest exact = get(local.url("/chunked"));
  // Equal to the body's length, so the limit is inclusive.
  exact.maxResponseBytes = big.size();
  EXPECT_EQ(perform(exact).body, big);
}

TEST_F(HTTPTest, PausesASlowQueueAndResumesWithNothingLostOrIdle) {
  constexpr std::size_t total = 32u << 20; // more than the kernel's socket buffers hold
  std::atomic<std::size_t> written{0};
  local.server.Get("/flood", [&](const httplib::Request&, httplib::Response& res) {
    // The server calls this again and again with the next offset until the whole length is sent;
    // each call writes at most 64 KB.
    res.set_content_provider(total, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string block(std::min<std::size_t>(length, 65536), '\0');
                               for (std::size_t i = 0; i < block.size(); ++i) {
                                 // Each byte follows from its position. A block of 65,536 is not a
                                 // multiple of 251, so losing one would shift the pattern by 25
                                 // and show in the final comparison.
                                 block[i] = static_cast<char>((offset + i) % 251);
                               }
                               if (!sink.write(block.data(), block.size())) return false;
                               // Counted after a successful write, so the number is what the
                               // server has got rid of rather than what it has tried to send.
                               written += block.size();
                               return true;
                             });
  });
  // The server waits out the paused client without giving up on it.
  local.server.set_write_timeout(30, 0);
  local.start();

  HTTPRequest request = get(local.url("/flood"));
  request.bufferLimit = 64 * 1024;
  // The cap equals the body's length, so it cannot be what ends this transfer.
  request.maxResponseBytes = total;
  // Long enough that a server thread starved on a busy machine (seen past a second under ASan with
  // every core taken) doesn't pass for a dead one.
  request.idleTimeout = 3s;
  Outcome outcome;
  HTTPTask task = client.start(request, queue, outcome.handlers());

  // The queue does not run: the transfer fills its buffer, pauses and stays paused, well past its
  // idle timeout, without failing.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // This thread does not run the queue here, so nothing takes bytes out and the buffer can but
  // fill. The deadline keeps a transfer that never fills it from hanging the test.
  while (task.bufferedBytes() < request.bufferLimit &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Half a second longer than the idle timeout, so time spent paused must not count as silence
  // from the server.
  std::this_thread::sleep_for(3500ms);
  EXPECT_GE(task.bufferedBytes(), request.bufferLimit);
  EXPECT_LE(task.bufferedBytes(), request.bufferLimit + 16 * 1024); // one more write at most
  // Pausing has to reach the sender: the client stops reading, the socket buffers fill up, and the
  // server's own writes stall before the end.
  EXPECT_LT(written.load(), total);

  ASSERT_TRUE(runUntil([&] { return outcome.finished; }, 60s));
  EXPECT_FALSE(outcome.error) << outcome.error->message();
  ASSERT_EQ(outcome.body.size(), total);
  bool intact = true;
  // Stops at the first wrong byte and reports once, instead of making a separate expectation for
  // each of 33,554,432 bytes.
  for (std::size_t i = 0; i < total && intact; ++i) {
    intact = outcome.body[i] == static_cast<char>(i % 251);
  }
  EXPECT_TRUE(intact);
}

TEST_F(HTTPTest, ReportsARedirectWithoutFollowingIt) {
  std::atomic<int> targetHits{0};
  local.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target?x=1", 302);
  });
  local.server.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("target", "text/plain");
  });
  local.start();

  const Outcome outcome = perform(get(local.url("/moved")));
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 302);
  // The server sent a bare path. location() completes it with the address that answered and keeps
  // the query.
  EXPECT_EQ(outcome.response->location(), local.url("/target?x=1"));
  // The target exists and counts its visits, so zero proves the redirect was left alone rather
  // than followed and failed.
  EXPECT_EQ(targetHits.load(), 0);
}

TEST_F(HTTPTest, FollowsSameOriginRedirectsOnlyAndNeverTakesCredentialsElsewhere) {
  std::vector<std::string> otherSaw; // the Authorization header of each request, or "(none)"
  // Guards `otherSaw`, which the other server's threads write. Both are declared before that
  // server, so they outlive it.
  std::mutex otherMutex;
  LocalHTTPServer other;
  // It stops before the client lets go of its connection: no keep-alive to wait out.
  other.server.set_keep_alive_max_count(1);
  other.server.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(otherMutex);
    otherSaw.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                       : "(none)");
    res.set_content("elsewhere", "text/plain");
  });
  other.start();
  local.server.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    // A 307 keeps the request's method, while the 303 below turns a POST into a GET. The two
    // routes on one path give the rule both cases.
    res.set_redirect("/final", 307);
  });
  local.server.Post("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final", 303);
  });
  local.server.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    // Puts the received credentials into the body, so the answer itself shows whether they
    // survived the hop.
    res.set_content("final " + req.get_header_value("Authorization"), "text/plain");
  });
  local.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/landing"), 302);
  });
  local.start();

  // Each request made here carries credentials; the tests differ in the path and in the redirect
  // rule.
  const auto signedGet = [&](const std::string& path, RedirectRule rule) {
    HTTPRequest request = get(local.url(path));
    request.headers = {{"Authorization", "Bearer secret"}};
    request.redirects = rule;
    return perform(request);
  };

  // Same origin, same method: followed, credentials kept.
  const Outcome hop = signedGet("/hop", RedirectRule::sameOrigin);
  ASSERT_TRUE(hop.response);
  EXPECT_EQ(hop.response->status, 200);
  // After a followed redirect the response names the address that finally answered, not the one
  // first asked.
  EXPECT_EQ(hop.response->url, local.url("/final"));
  EXPECT_EQ(hop.body, "final Bearer secret");

  // Another origin: reported as it is, and the other server hears nothing.
  const Outcome away = signedGet("/away", RedirectRule::sameOrigin);
  ASSERT_TRUE(away.response);
  // The redirect's own status reaches the caller, who can then decide what to do with its
  // location.
  EXPECT_EQ(away.response->status, 302);
  EXPECT_EQ(away.response->location(), other.url("/landing"));

  // A POST the redirect would turn into a GET: reported.
  HTTPRequest post = get(local.url("/hop"));
  post.method = "POST";
  post.body = "{}";
  post.redirects = RedirectRule::sameOrigin;
  const Outcome posted = perform(post);
  ASSERT_TRUE(posted.response);
  EXPECT_EQ(posted.response->status, 303);

  // Following anywhere: the request arrives, without the credentials.
  const Outcome followed = signedGet("/away", RedirectRule::anyOrigin);
  ASSERT_TRUE(followed.response);
  EXPECT_EQ(followed.response->status, 200);
  EXPECT_EQ(followed.body, "elsewhere");
  // Server threads may still hold the list, so it is read under the lock. It has one entry, from
  // the last request: the earlier same-origin attempt did not reach this server.
  std::lock_guard lock(otherMutex);
  EXPECT_EQ(otherSaw, std::vector<std::string>{"(none)"});
}

TEST_F(HTTPTest, HandsOverARateLimitWithItsRetryAfter) {
  local.server.Get("/limited", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 429;
    // Copies the query's "after" value into the header, so each request chooses the form of
    // Retry-After it wants back.
    res.set_header("Retry-After", req.get_param_value("after"));
    res.set_content(R"({"error":{"message":"slow down"}})", "application/json");
  });
  local.start();

  // A fixed moment instead of the real clock, so the expected date can be written down: 30 seconds
  // later is 1,700,000,030.
  const Date now = Date::fromUnix(1'700'000'000);
  const Outcome seconds = perform(get(local.url("/limited?after=30")));
  ASSERT_TRUE(seconds.response);
  EXPECT_EQ(seconds.response->status, 429);
  EXPECT_EQ(seconds.body, R"({"error":{"message":"slow down"}})");
  ASSERT_TRUE(seconds.response->header("Retry-After"));
  EXPECT_EQ(retryAfterDate(*seconds.response->header("Retry-After"), now), now.adding(30));

  const Outcome date =
      perform(get(local.url("/limited?after=Wed,%2021%20Oct%202015%2007:28:00%20GMT")));
  ASSERT_TRUE(date.response);
  ASSERT_TRUE(date.response->header("Retry-After"));
  // A date stands for itself and does not depend on `now`. This one lies years before it and is
  // returned unchanged.
  EXPECT_EQ(retryAfterDate(*date.response->header("Retry-After"), now),
            Date::fromUnix(1'445'412'480));
}

TEST_F(HTTPTest, SendsMultipartFormData) {
  local.server.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
    // The test sets no content type on the request, so the client has to mark the body as
    // multipart itself for this check to pass.
    if (!req.is_multipart_form_data() || !req.has_file("file") || !req.has_file("model")) {
      res.status = 400;
      return;
    }
    const auto file = req.get_file_value("file");
    const auto model = req.get_file_value("model");
    // Joins what the server understood into one line, so a single comparison covers file name,
    // type, size, content and the plain field.
    res.set_content(file.filename + "|" + file.content_type + "|" +
                        std::to_string(file.content.size()) + "|" +
                        (file.content == std::string("RIFF\0\x01\xff", 7) ? "same" : "differs") +
                        "|" + model.content,
                    "text/plain");
  });
  local.start();

  HTTPRequest request = get(local.url("/upload"));
  request.method = "POST";
  // The length 7 is given because the data holds a NUL byte: four letters and three more bytes.
  // Without it the string would end after "RIFF".
  request.form = {{.name = "file",
                   .data = std::string("RIFF\0\x01\xff", 7),
                   .filename = "voice.wav",
                   .contentType = "audio/wav"},
                  {.name = "model", .data = "whisper"}};
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_EQ(outcome.body, "voice.wav|audio/wav|7|same|whisper");
}

TEST_F(HTTPTest, FailsWithAFinishedSentenceWhenNoRequestCanBeMade) {
  // A port nobody listens on: bound, then closed again.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one on bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // In and out parameter: getsockname needs the size of the buffer and fills in the address,
  // including the port that was chosen.
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  // The port is stored in network byte order, so ntohs turns it round before it goes into the
  // text.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  struct Case {
    std::string url;
    HTTPHeaders headers;
    HTTPError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {refused, {}, HTTPError::Kind::cannotConnect, "Couldn’t connect to the server."},
      {"ftp://127.0.0.1/file",
       {},
       HTTPError::Kind::invalidRequest,
       "Only http and https addresses can be requested."},
      {"file:///etc/passwd",
       {},
       HTTPError::Kind::invalidRequest,
       "Only http and https addresses can be requested."},
      {"http://[::1", {}, HTTPError::Kind::invalidRequest, "The address is not valid."},
      {refused,
       {{"X-Bad", "a\r\nInjected: yes"}},
       HTTPError::Kind::invalidRequest,
       "A request header holds a line break, so it was not sent."},
  };
  // The last case aims at the closed port too, yet expects an invalid request rather than a failed
  // connection, so headers have to be checked before the client tries to connect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HTTPRequest request = get(c.url);
    request.headers = c.headers;
    const Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), c.kind);
    EXPECT_EQ(outcome.error->message(), c.message);
    // Even a request refused outright reports through the queue, with no response or data step
    // before the end.
    EXPECT_EQ(outcome.steps, std::vector<std::string>{"done"});
  }
}

TEST_F(HTTPTest, FetchCollectsTheWholeAnswer) {
  local.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  local.start();

  // Outer optional: has the callback run yet? Inner variant: an answer or a failure.
  std::optional<std::variant<HTTPReply, HTTPError>> result;
  HTTPTask task =
      client.fetch(get(local.url("/missing")), queue,
                   [&](std::variant<HTTPReply, HTTPError> r) { result = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  // A 404 is an answer like another and arrives as a reply. HTTPError stands for requests that got
  // no complete answer.
  ASSERT_TRUE(std::holds_alternative<HTTPReply>(*result));
  const auto& reply = std::get<HTTPReply>(*result);
  EXPECT_EQ(reply.response.status, 404);
  EXPECT_EQ(reply.body, "no such thing");
}

// The waiting form gives the same answer without a queue of the caller's, names libcurl's own
// reason for a failure, and ends a long wait when its token is cancelled from another thread.
TEST_F(HTTPTest, FetchAndWaitBlocksForTheAnswerAndEndsOnItsToken) {
  local.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, "text/plain");
  });
  // 614,400 bytes against a buffer limit of 8192 is 75 times as much, so the transfer has to pause
  // and resume many times.
  std::string large(600 * 1024, '\0');
  // A pattern with a period of 23 letters, so bytes lost or swapped between two buffers would
  // normally spoil the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  local.server.Get("/large", [&large](const httplib::Request&, httplib::Response& res) {
    res.set_content(large, "text/plain");
  });
  // Called after the other routes are in place, because it also starts the server.
  serveEndless();

  HTTPRequest post = get(local.url("/echo"));
  post.method = "POST";
  post.body = "hello";
  // No runUntil here: this thread blocks inside the call, so the answer must arrive without the
  // fixture's queue being run.
  const HTTPReply reply = client.fetchAndWait(post);
  EXPECT_EQ(reply.response.status, 201);
  EXPECT_EQ(reply.body, "hello");

  // An answer many times the buffer limit pauses the transfer until the waiting thread takes the
  // buffer, again and again; the total timeout turns a waiter never woken into a failure.
  HTTPRequest big = get(local.url("/large"));
  big.bufferLimit = 8 * 1024;
  big.totalTimeout = 20s;
  const HTTPReply whole = client.fetchAndWait(big);
  EXPECT_EQ(whole.response.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size instead of two texts of 600 KB.
  EXPECT_TRUE(whole.body == large) << whole.body.size() << " bytes";

  HTTPRequest endless = get(local.url("/endless"));
  CancellationToken token;
  endless.cancellation = token;
  // Holds its own copy of the token and sleeps first, so the cancel comes while this thread is
  // most likely already waiting.
  std::thread canceller([token]() mutable {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  try {
    // The waiting form has no handler to report to, so it throws HTTPError. Reaching the line
    // after it means the call returned normally.
    client.fetchAndWait(endless);
    ADD_FAILURE() << "An endless answer ended by itself.";
  } catch (const HTTPError& error) {
    EXPECT_TRUE(error.isCancellation());
  }
  // Joined once the wait has ended, and before the thread object goes out of scope, which would
  // otherwise end the program.
  canceller.join();

  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  try {
    client.fetchAndWait(get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
    ADD_FAILURE() << "A closed port answered.";
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.kind(), HTTPError::Kind::cannotConnect);
    // detail() carries the specific reason, here with the address in it. The general sentence for
    // this kind of failure names no address.
    EXPECT_NE(error.detail().find("127.0.0.1"), std::string::npos) << error.detail();
  }
}

TEST_F(HTTPTest, DestroyingTheClientEndsItsTransfersWithoutCallingThem) {
  serveEndless();

  Outcome outcome;
  // Declared outside the block so that it outlives the client it came from.
  HTTPTask task;
  {
    HTTPClient shortLived;
    task = shortLived.start(get(local.url("/endless")), queue, outcome.handlers());
    // The first bytes show that the transfer is running, so destroying the client interrupts it in
    // the middle.
    ASSERT_TRUE(runUntil([&] { return !outcome.body.empty(); }));
  }
  // Runs what was posted before the client went; none of it may call `done` any more.
  runUntil([] { return false; }, 30ms);
  EXPECT_FALSE(task.isActive());
  EXPECT_FALSE(outcome.finished);
  task.cancel(); // harmless after the client is gone
}

// A thread waiting on an answer is let go when the client goes before the answer comes.
TEST_F(HTTPTest, DestroyingTheClientEndsAWaitingFetchWithACancellation) {
  // Atomic, since the server's thread sets it and the test thread polls it.
  std::atomic<bool> arrived = false;
  local.server.Get("/held", [this, &arrived](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    res.set_chunked_content_provider("application/octet-stream",
                                     [this](std::size_t, httplib::DataSink& sink) {
                                       while (sink.write("tick\n", 5) && !release.waitFor(1ms)) {
                                       }
                                       return false;
                                     });
  });
  local.start();
  auto shortLived = std::make_unique<HTTPClient>();
  // A plain pointer, so the waiting thread does not keep the client alive. reset() below then
  // really destroys it in the middle of the wait.
  HTTPClient* waitingOn = shortLived.get();
  // Shared with the waiting thread, so the promise stays valid even if that thread is detached and
  // runs on after the test has returned.
  auto ended = std::make_shared<std::promise<std::optional<HTTPError>>>();
  std::thread waiter([ended, waitingOn, request = get(local.url("/held"))] {
    try {
      (void)waitingOn->fetchAndWait(request);
      // Reached if the fetch returns normally. The empty optional then fails the check for an
      // error further down.
      ended->set_value(std::nullopt);
    } catch (const HTTPError& error) {
      ended->set_value(error);
    }
  });
  // The answer has begun before the client goes.
  for (int i = 0; i < 3000 && !arrived; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(arrived);
  // Destroys the client on this thread while the other one is blocked inside it. The destructor
  // has to wake that thread with an error.
  shortLived.reset();
  std::future<std::optional<HTTPError>> outcome = ended->get_future();
  // A bounded wait before join(), which has no time limit of its own. Destroying a thread that is
  // still joinable ends the program, so it must be joined or detached on each way out.
  const bool finished = outcome.wait_for(30s) == std::future_status::ready;
  if (!finished) waiter.detach(); // never reached with the fix; keeps a failure from hanging
  ASSERT_TRUE(finished) << "the waiting thread was never let go";
  waiter.join();
  const std::optional<HTTPError> error = outcome.get();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->isCancellation());
}

TEST_F(HTTPTest, AQueueThatDropsItsWorkTakesTheHandlersWithIt) {
  local.server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tiny", "application/octet-stream");
  });
  local.start();

  // A handler that owns its own transfer's task, as a caller that keeps nothing else does.
  auto sentinel = std::make_shared<int>(0);
  // Watches the handler's lifetime: the sentinel lives exactly as long as something still holds
  // the callback that captured it.
  std::weak_ptr<int> watched = sentinel;
  {
    ManualScheduler shortLived;
    auto task = std::make_shared<HTTPTask>();
    *task = client.fetch(get(local.url("/small")), shortLived,
                         [task, sentinel](std::variant<HTTPReply, HTTPError>) {});
    // With the test's own references dropped, the callback is the last holder of both the sentinel
    // and the task. The task leads back to the transfer that owns the callback, so this is a cycle
    // that something has to break.
    sentinel.reset();
    task.reset();
    // The head, the body and the end are posted, and never run.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shortLived.pendingCount() < 3 && std::chrono::steady_clock::now() < deadline) {
      shortLived.waitForWork(5ms);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(shortLived.pendingCount(), 3u);
    // The posted work has not run and still holds the handlers, so the sentinel must be alive at
    // this point.
    EXPECT_FALSE(watched.expired());
  }
  // Destroying the queue dropped its work unrun. The client still exists, so neither it nor the
  // cycle through the task may keep the callback alive.
  EXPECT_TRUE(watched.expired());
}

// The three spellings name one moment. The second has a two-digit year that must be read as 1994,
// and the third pads the day with a space and names no zone.
TEST(HTTPDates, ReadsTheThreeHTTPDateForms) {
  const Date expected = Date::fromUnix(784'111'777);
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(parseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(parseHTTPDate("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_EQ(parseHTTPDate("someday"), std::nullopt);
  EXPECT_EQ(parseHTTPDate(""), std::nullopt);
}

// The number has to be the whole value, apart from spaces around it, and finite and not negative.
// "1e400" overflows a double, and "0x10" is refused although C's number parsing would take it as
// 16.
TEST(HTTPDates, ReadsRetryAfterAsFiniteSecondsOrADate) {
  const Date now = Date::fromUnix(1'700'000'000);
  // An empty `expected` means the header is to be ignored, as if it had not been sent.
  struct Case {
    const char* value;
    std::optional<Date> expected;
  };
  const std::vector<Case> cases = {
      {"30", now.adding(30)},
      {" 0 ", now},
      {"1.5", now.adding(1.5)},
      {"+5", now.adding(5)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", Date::fromUnix(784'111'777)},
      {"-1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"0x10", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"30 seconds", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryAfterDate(c.value, now), c.expected) << c.value;
  }
}

TEST(HTTPRedirects, FollowOnlyWhatTheRuleAllows) {
  // Carries a body, credentials and a cookie, so each redirect below shows which of them are kept.
  HTTPRequest post;
  post.method = "POST";
  post.url = "https://api.example.test/v1/chat";
  post.body = "{}";
  post.headers = {
      {"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"Cookie", "c=1"}};
  // Builds an answer as if it had come from `from`. That address matters, because a relative
  // location is completed against it.
  const auto redirect = [](int status, std::string from, std::string location) {
    HTTPResponse response;
    response.status = status;
    response.url = std::move(from);
    response.headers = {{"Location", std::move(location)}};
    return response;
  };

  // Same origin with the method kept: followed with everything.
  auto next =
      redirectedRequest(post, redirect(308, post.url, "/v2/chat"), RedirectRule::sameOrigin);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->url, "https://api.example.test/v2/chat");
  EXPECT_EQ(next->method, "POST");
  EXPECT_EQ(next->body, "{}");
  // The whole header list is compared, so credentials and cookie are kept on the same origin.
  EXPECT_EQ(next->headers, post.headers);
  // An explicit default port is still the same origin; letter case of scheme and host is not
  // significant.
  EXPECT_TRUE(redirectedRequest(post, redirect(307, post.url, "HTTPS://API.example.test:443/x"),
                                RedirectRule::sameOrigin));

  // Refused by the same-origin rule: another host, port or scheme, or a method changed to GET.
  for (const auto& [status, location] : std::vector<std::pair<int, std::string>>{
           {307, "https://evil.example.test/v1/chat"},
           {307, "https://api.example.test:8443/v1/chat"},
           {307, "http://api.example.test/v1/chat"},
           {303, "/v1/result"},
           {302, "/v1/elsewhere"},
       }) {
    // Each entry fails for a single reason. The three with 307 keep the method but leave the
    // origin; the 303 and 302 stay on it but would turn the POST into a GET.
    EXPECT_FALSE(
        redirectedRequest(post, redirect(status, post.url, location), RedirectRule::sameOrigin))
        << status << " " << location;
  }

  // Any origin: credentials and cookies stay behind, a 303 becomes a GET without the body.
  next = redirectedRequest(post, redirect(303, post.url, "https://cdn.example.test/result"),
                           RedirectRule::anyOrigin);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->method, "GET");
  EXPECT_EQ(next->body, "");
  // Content-Type goes too, along with the credentials and the cookie: without a body it would
  // describe nothing.
  EXPECT_EQ(next->headers, HTTPHeaders{});
  // Never from https down to http, and never anywhere but http(s).
  EXPECT_FALSE(redirectedRequest(post, redirect(307, post.url, "http://cdn.example.test/"),
                                 RedirectRule::anyOrigin));
  // The looser rule lifts the limit on origins, not the one on schemes.
  EXPECT_FALSE(redirectedRequest(post, redirect(307, post.url, "ftp://cdn.example.test/"),
                                 RedirectRule::anyOrigin));
  // A Location is resolved against the address that answered, with what needs encoding encoded.
  EXPECT_EQ(redirect(302, post.url, "../files/a b.txt").location(),
            "https://api.example.test/files/a%20b.txt");
  // A location that starts with two slashes brings its own host and takes just the scheme from the
  // answering address. In the case above, ".." climbs out of "/v1/", so the path starts again at
  // the root.
  EXPECT_EQ(redirect(302, post.url, "//other.example.test/x?q=1").location(),
            "https://other.example.test/x?q=1");
  // Not a redirect, no Location, or the rule that reports: nothing to follow.
  EXPECT_FALSE(redirectedRequest(post, redirect(200, post.url, "/x"), RedirectRule::anyOrigin));
  // The header is present here but empty, and that counts the same as having none.
  HTTPResponse bare = redirect(302, post.url, "");
  EXPECT_FALSE(redirectedRequest(post, bare, RedirectRule::anyOrigin));
  // The same 307 would be followed under either of the other rules, so the refusal comes from the
  // rule itself.
  EXPECT_FALSE(redirectedRequest(post, redirect(307, post.url, "/x"), RedirectRule::report));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
