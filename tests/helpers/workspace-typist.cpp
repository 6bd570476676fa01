// Types into a window's composer until it is killed: one character every 5 ms, the window's
// scheduler kept in step with the real time that passed. After each keystroke it prints the
// length typed so far, so the test knows how much text a kill may lose. With "beside" it types in
// a second window on the same chat, whose draft has a slot of its own.
//
// Usage: workspace-typist LIBRARY CONFIG-FOLDER [beside]

#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "tests/Runs/FakeTransport.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  using namespace quorl;
  using namespace std::chrono_literals;
  const bool beside = argc == 4 && std::string_view(argv[3]) == "beside";
  if (argc != 3 && !beside) {
    std::cerr << "usage: workspace-typist LIBRARY CONFIG-FOLDER [beside]\n";
    return 2;
  }
  ManualScheduler scheduler;
  testing::FakeTransport transport(scheduler);
  HTTPClient http;
  WorkspaceStore::Services services{.library = Library::open(argv[1]),
                                    .transport = &transport,
                                    .scheduler = &scheduler,
                                    .endpointSession = &http,
                                    .standardDefaults =
                                        std::make_shared<UserDefaults>("Quorl", argv[2]),
                                    .keychain = std::make_shared<MemoryKeychain>(),
                                    .localTransport = MCPPipes::factory()};
  const auto first = TabModel::first(std::move(services));
  const auto second =
      beside ? TabModel::further(*first, first->workspace().editor().get().chat.id) : nullptr;
  Workspace* workspace = second ? &second->workspace() : &first->workspace();
  std::string text;
  const auto begun = std::chrono::steady_clock::now();
  auto virtualNow = std::chrono::nanoseconds(0);
  for (std::size_t i = 0;; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
    Draft next = workspace->draft().get();
    next.text = text;
    workspace->typeDraft(std::move(next));
    workspace->draftSaving().saveDraftLater();
    std::printf("%zu\n", text.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(5ms);
    // Virtual time follows the real time, so a due save runs when it would in the application.
    const auto real = std::chrono::steady_clock::now() - begun;
    scheduler.advance(real - virtualNow);
    virtualNow = real;
    if (!workspace->notice().get().empty()) {
      std::cerr << workspace->notice().get() << "\n";
      return 1;
    }
  }
}
