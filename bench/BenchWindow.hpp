#pragma once

// The first window on a library, as the application opens one, for the benchmarks that drive a
// workspace: a stand-in chat service, keys kept in memory, and a main queue the benchmark runs by
// hand (`MainQueue`, a manual scheduler or one that wraps it).

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "tests/Runs/FakeTransport.hpp"

#include <filesystem>
#include <memory>

namespace quorl::bench {

template <class MainQueue = ManualScheduler> class BenchWindow {
 public:
  explicit BenchWindow(std::unique_ptr<Library> library) : transport_(scheduler) {
    workspace =
        Workspace::first(WorkspaceStore::Services{.library = std::move(library),
                                                  .transport = &transport_,
                                                  .scheduler = &scheduler,
                                                  .endpointSession = &http_,
                                                  .keychain = std::make_shared<MemoryKeychain>(),
                                                  .localTransport = MCPPipes::factory()});
  }
  explicit BenchWindow(const std::filesystem::path& path) : BenchWindow(Library::open(path)) {}
  // Closed as the application closes a window: what the workspace leaves on the queue runs.
  ~BenchWindow() {
    workspace.reset();
    scheduler.runUntilIdle();
  }
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  MainQueue scheduler;
  std::shared_ptr<Workspace> workspace;

 private:
  testing::FakeTransport transport_;
  HTTPClient http_;
};

} // namespace quorl::bench
