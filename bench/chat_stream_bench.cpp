// A streamed reply from a local server through the whole chat stream: the HTTP client's thread,
// the event reader, the chunk decoder and the fold into the reply's metadata on the caller's queue.
//
// ChatStreamCPU: the CPU time one reply costs the client (both of its threads; the server's own
// time is taken out), for replies of 100 and 200 KB of text. ChatStreamFloor reads the same bytes
// from a plain socket on one thread and runs the same reader, decoder and fold, so the ratio of
// the two is what the HTTP client and the hand-over to the queue add.
//
// ChatStreamDelay: the time from a chunk's write on the server's socket to its arrival in the
// receiver, one chunk a millisecond, as percentiles. Compare with http_bench's HTTPDeliveryDelay,
// the same hand-over without event reading or decoding.

#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/ServerSentEvents.hpp"
#include "bench/StreamServer.hpp"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;

double cpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A reply as the routing service streams it: `textBytes` of text in pieces of about 24 bytes,
// each in a chunk of the usual shape, then the finish, the usage and the end marker.
std::string replyStream(std::size_t textBytes) {
  static constexpr std::string_view words[] = {"the ",   "model ", "answers ", "with ",    "some ",
                                               "text, ", "café ",  "and ",     "données. "};
  std::string body = ": OPENROUTER PROCESSING\n\n";
  std::size_t written = 0;
  std::size_t word = 0;
  while (written < textBytes) {
    std::string piece;
    while (piece.size() < 24) piece += words[word++ % std::size(words)];
    written += piece.size();
    body +=
        R"(data: {"id":"gen-1733000000-abc","provider":"Acme","model":"acme/model","object":"chat.completion.chunk","created":1733000000,"choices":[{"index":0,"delta":{"role":"assistant","content":")";
    body += piece;
    body += R"("},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
    body += "\n\n";
  }
  body +=
      R"(data: {"id":"gen-1733000000-abc","choices":[{"index":0,"delta":{"content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":120,"completion_tokens":40000,"total_tokens":40120,"cost":0.0123}})"
      "\n\ndata: [DONE]\n\n";
  return body;
}

// What the receiver does with each chunk: the fold into the metadata and the text.
struct Reply {
  MessageInfo info;
  std::string text;
  void take(const StreamChunk& chunk) {
    receive(info, chunk);
    if (chunk.choices && !chunk.choices->empty() && chunk.choices->front().delta &&
        chunk.choices->front().delta->content) {
      text += *chunk.choices->front().delta->content;
    }
  }
};

// Serves `body` once, whole, and notes the server thread's CPU time in `cpu`, which is ready once
// the server is destroyed.
struct OneReplyServer {
  OneReplyServer(const std::string& body, double& cpu)
      : server(1, [&body, &cpu](int, const bench::StreamServer::Send& send) {
          const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
          send(body);
          cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        }) {}
  bench::StreamServer server;
};

void ChatStreamCPU(benchmark::State& state) {
  const std::string body = replyStream(static_cast<std::size_t>(state.range(0)) * 1000);
  HTTPClient client;
  ManualScheduler queue;
  double clientCPU = 0;
  for (auto _ : state) {
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double serverCPU = 0;
    auto local = std::make_unique<OneReplyServer>(body, serverCPU);
    Reply reply;
    bool finished = false;
    HTTPRequest request;
    request.method = "POST";
    request.url = local->server.url();
    ChatHTTP::events(
        client, std::move(request), queue, "OpenRouter", false, "key", CancellationToken(),
        [&reply](const StreamChunk& chunk) { reply.take(chunk); },
        [&finished](Result<void> result) {
          if (!result.ok()) std::fprintf(stderr, "stream failed\n");
          finished = true;
        });
    while (!finished) {
      if (queue.waitForWork(5s)) queue.runUntilIdle();
    }
    benchmark::DoNotOptimize(reply.text.data());
    local.reset();
    clientCPU += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start - serverCPU;
  }
  state.counters["client_cpu_ms"] = clientCPU * 1e3 / static_cast<double>(state.iterations());
  state.counters["stream_KB"] = static_cast<double>(body.size()) / 1e3;
}
BENCHMARK(ChatStreamCPU)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void ChatStreamFloor(benchmark::State& state) {
  const std::string body = replyStream(static_cast<std::size_t>(state.range(0)) * 1000);
  double clientCPU = 0;
  for (auto _ : state) {
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double serverCPU = 0;
    auto local = std::make_unique<OneReplyServer>(body, serverCPU);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(local->server.port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("cannot connect");
      return;
    }
    const std::string ask = "POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    Reply reply;
    ServerSentEvents parser;
    ChatHTTP::EventStream stream("OpenRouter", false, "key");
    std::string head;
    bool inBody = false;
    bool done = false;
    char buffer[65536];
    while (!done) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (!inBody) {
        head.append(bytes);
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        inBody = true;
        head.erase(0, end + 4);
        bytes = head;
      }
      parser.receive(bytes, [&](std::string_view data) {
        std::optional<StreamChunk> chunk = stream.event(data);
        if (!chunk) {
          done = true;
          return false;
        }
        reply.take(*chunk);
        stream.delivered(*chunk);
        return true;
      });
    }
    ::close(fd);
    benchmark::DoNotOptimize(reply.text.data());
    local.reset();
    clientCPU += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start - serverCPU;
  }
  state.counters["client_cpu_ms"] = clientCPU * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(ChatStreamFloor)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

using bench::nowNanoseconds;

void ChatStreamDelay(benchmark::State& state) {
  constexpr int events = 1000;
  std::vector<std::int64_t> delays;
  delays.reserve(events);
  HTTPClient client;
  ManualScheduler queue;
  for (auto _ : state) {
    bench::StreamServer server(1, [](int, const bench::StreamServer::Send& send) {
      auto next = std::chrono::steady_clock::now();
      char record[256];
      for (int i = 0; i < events; ++i) {
        next += 1ms;
        std::this_thread::sleep_until(next);
        const int length = std::snprintf(
            record, sizeof record,
            "data: {\"id\":\"gen-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":"
            "0,\"delta\":{\"content\":\"%019lld\"},\"finish_reason\":null}]}\n\n",
            static_cast<long long>(nowNanoseconds()));
        if (!send(std::string_view(record, static_cast<std::size_t>(length)))) return;
      }
      send("data: [DONE]\n\n");
    });
    bool finished = false;
    HTTPRequest request;
    request.method = "POST";
    request.url = server.url();
    ChatHTTP::events(
        client, std::move(request), queue, "OpenRouter", false, "key", CancellationToken(),
        [&delays](const StreamChunk& chunk) {
          const std::int64_t arrived = nowNanoseconds();
          delays.push_back(arrived - std::stoll(*chunk.choices->front().delta->content));
        },
        [&finished](Result<void>) { finished = true; });
    while (!finished) {
      if (queue.waitForWork(5s)) queue.runUntilIdle();
    }
  }
  bench::reportDelays(state, delays);
}
BENCHMARK(ChatStreamDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
