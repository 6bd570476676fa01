// One opening of a chat in a process of its own, as the first chat a start shows: the library
// opened as the writer, then the chat prepared as a window opens it. Prints the milliseconds of
// the preparing alone, the processor time it took (milliseconds, every thread), its page faults
// and the messages it read. Given a third argument, writes there each statement the preparing ran,
// one to a line with its arguments in place, for a peer to run the same ones.

#include "QuorlCore/Platform/Memory.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The statements run while `recording`, each as its text with the arguments bound.
bool recording = false;
std::vector<std::string> statements;

int traced(unsigned, void*, void* statement, void* text) {
  // Statements a trigger runs come as comments; they belong to the statement that fired them.
  if (!recording || std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
  if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
    statements.emplace_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traced, nullptr);
  return SQLITE_OK;
}

} // namespace

int main(int argc, char** argv) {
  using namespace quorl;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: open-chat-once LIBRARY CHAT [STATEMENTS]\n");
    return 2;
  }
  if (argc == 4) {
    // Each connection opened from here on traces its statements.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
  }
  // The heap as the application sets it at start.
  keepFreedMemory();
  growHeapInLargePages();
  try {
    auto library = Library::open(std::filesystem::path(argv[1]));
    const std::string chat = argv[2];
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    recording = argc == 4;
    const auto start = std::chrono::steady_clock::now();
    const ChatEditor editor = LocalDrafts(*library).savedEditor(chat);
    const OpenedChat opened = ChatOpening(*library).prepareChat(
        editor, false, std::nullopt, [](std::string_view) { return true; },
        [] { return Recipe{.models = {"vendor/model-a"}}; });
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    recording = false;
    if (argc == 4) {
      std::ofstream out(argv[3]);
      for (std::string& statement : statements) {
        for (char& c : statement) c = c == '\n' ? ' ' : c;
        out << statement << "\n";
      }
    }
    const auto cpu = [](const rusage& u) {
      return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    std::printf("%.3f %.3f %ld %zu\n", ms, cpu(after) - cpu(before),
                after.ru_minflt - before.ru_minflt, opened.messages.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
