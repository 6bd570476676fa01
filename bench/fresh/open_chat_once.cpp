// One opening of a chat in a process of its own, as the first chat a start shows: the library
// opened as the writer, then the chat prepared as a window opens it. Prints the milliseconds of
// the preparing alone, the processor time it took (milliseconds, every thread), its page faults
// and the messages it read.

#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <sys/resource.h>

int main(int argc, char** argv) {
  using namespace quorl;
  if (argc != 3) {
    std::fprintf(stderr, "usage: open-chat-once LIBRARY CHAT\n");
    return 2;
  }
  try {
    auto library = Library::open(std::filesystem::path(argv[1]));
    const std::string chat = argv[2];
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const ChatEditor editor = LocalDrafts(*library).savedEditor(chat);
    const OpenedChat opened = ChatOpening(*library).prepareChat(
        editor, false, std::nullopt, [](std::string_view) { return true; },
        [] { return Recipe{.models = {"vendor/model-a"}}; });
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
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
