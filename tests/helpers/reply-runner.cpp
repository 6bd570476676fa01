// Sends a new reply to a prompt and runs it against a chat server until it is killed: the child
// process of the test that kills a reply mid-stream. Prints the reply's id on a line.
//
// reply-runner LIBRARY SERVER-BASE-URL CONNECTION CHAT PROMPT

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <chrono>
#include <iostream>

int main(int argc, char** argv) {
  using namespace quorl;
  if (argc != 6) {
    std::cerr << "usage: reply-runner LIBRARY SERVER CONNECTION CHAT PROMPT\n";
    return 2;
  }
  auto library = Library::open(std::filesystem::path(argv[1]));
  ManualScheduler queue;
  HTTPClient client;
  auto endpoint = std::make_shared<CustomEndpoint>(
      queue, client, ChatConnection{argv[3], "Local", argv[2], {}}, "");
  Message reply;
  reply.parent = argv[5];
  reply.role = Role::assistant;
  reply.state = RunState::queued;
  reply.model = "@" + std::string(argv[3]) + "/local";
  ChatStore(*library).insert(reply, argv[4]);
  std::cout << reply.id << std::endl;
  RunQueue runs(*library, *endpoint, queue);
  ScopedConnection reports =
      runs.changes().runReport.connect([](const std::string& text) { std::cerr << text << "\n"; });
  runs.writeInBackground(true);
  QueuedRun run;
  run.reply = reply;
  run.chat = argv[4];
  run.body.model = "local";
  run.body.messages = {WireMessage{Role::user, "Hi"}};
  run.connection = endpoint;
  runs.add({run});
  for (;;) {
    if (queue.waitForWork(std::chrono::milliseconds(100))) queue.runUntilIdle();
  }
}
