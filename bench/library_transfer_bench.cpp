// A backup of the kept libraries as a window makes it (the open windows saved first, then the
// document written from a connection of its own), beside the backup writer alone on the same
// library in the same run: what the window's path adds over the core's.

#include "Quorl/Workspace/LibraryTransfer.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"
#include "tests/Runs/FakeTransport.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace quorl {
namespace {

// The file panel of a window that always saves to one place.
class FixedPanels : public FilePanels {
 public:
  explicit FixedPanels(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<std::filesystem::path> chooseFile(std::string_view) override { return file_; }
  std::optional<std::filesystem::path> chooseDestination(std::string_view,
                                                         std::string_view) override {
    return file_;
  }

 private:
  std::filesystem::path file_;
};

void CoreBackup(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  bench::Scratch scratch;
  const auto destination = scratch.file("Quorl library.json");
  for (auto _ : state) {
    auto library = Library::openReadOnly(path);
    BackupWriter(*library).backup(destination, Date::now());
  }
  state.counters["backup_mb"] =
      static_cast<double>(std::filesystem::file_size(destination)) / (1024 * 1024);
}
BENCHMARK(CoreBackup)->Apply(bench::atLibrarySizes)->UseRealTime();

void WindowBackup(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  bench::Scratch scratch;
  const auto destination = scratch.file("Quorl library.json");
  ManualScheduler scheduler;
  testing::FakeTransport transport(scheduler);
  HTTPClient http;
  WorkspaceStore::Services services{.library = Library::open(path),
                                    .transport = &transport,
                                    .scheduler = &scheduler,
                                    .endpointSession = &http,
                                    .keychain = std::make_shared<MemoryKeychain>(),
                                    .localTransport = MCPPipes::factory()};
  auto workspace = Workspace::first(std::move(services));
  auto panels = std::make_shared<FixedPanels>(destination);
  WindowHooks hooks = workspace->hooks();
  hooks.filePanels = panels;
  workspace->setHooks(std::move(hooks));
  for (auto _ : state) {
    workspace->transfer().transferLibrary(false);
    scheduler.runUntilIdle();
    if (workspace->notice().get() != "Library backed up") {
      throw std::runtime_error(workspace->notice().get());
    }
  }
  workspace.reset();
  scheduler.runUntilIdle();
}
BENCHMARK(WindowBackup)->Apply(bench::atLibrarySizes)->UseRealTime();

} // namespace
} // namespace quorl
