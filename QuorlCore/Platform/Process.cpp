#include "QuorlCore/Platform/Process.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorl {

std::optional<std::string_view> LineBuffer::nextLine() {
  const std::size_t from = start_ + scanned_;
  const void* found = from < buffer_.size()
                          ? std::memchr(buffer_.data() + from, '\n', buffer_.size() - from)
                          : nullptr;
  if (!found) {
    scanned_ = buffer_.size() - start_;
    // Drop what was handed out once it outweighs what is left, so the buffer stays linear.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return std::nullopt;
  }
  const std::size_t end = static_cast<const char*>(found) - buffer_.data();
  std::string_view line(buffer_.data() + start_, end - start_);
  start_ = end + 1;
  scanned_ = 0;
  return line;
}

std::map<std::string, std::string> inheritableEnvironment() {
  static constexpr std::string_view kNames[] = {
      "PATH",          "HOME", "USER",   "LOGNAME",         "SHELL",           "LANG",
      "LANGUAGE",      "TZ",   "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
      "XDG_CACHE_HOME"};
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    const bool locale = name.starts_with("LC_");
    if (locale || std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) {
      result.emplace(std::string(name), std::string(text.substr(equals + 1)));
    }
  }
  return result;
}

struct Process::State {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int errors = -1;

  std::mutex mutex; // guards reaping, `ended` and `exitCode`
  bool reaped = false;
  bool ended = false;
  std::optional<int> exitCode;
  std::mutex errorsMutex; // guards `errors` and the tail, read from several threads
  std::string stderrTail;
  bool errorsEnded = false;

  ~State() {
    for (int fd : {input, output, errors}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Reads what stderr holds now, keeping the tail. Never blocks: the descriptor is non-blocking.
  void drainErrors() {
    std::lock_guard lock(errorsMutex);
    if (errors < 0 || errorsEnded) return;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(errors, chunk, sizeof chunk);
      if (n > 0) {
        stderrTail.append(chunk, static_cast<std::size_t>(n));
        if (stderrTail.size() > kStderrBytes) {
          stderrTail.erase(0, stderrTail.size() - kStderrBytes);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // At the end the descriptor stays open until the state goes, so its number is never reused
      // under a poll that still names it.
      if (n == 0) errorsEnded = true;
      return;
    }
  }

  int errorsFD() {
    std::lock_guard lock(errorsMutex);
    return errorsEnded ? -1 : errors;
  }

  bool running() {
    std::lock_guard lock(mutex);
    if (reaped) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      reaped = true;
      if (done == pid) exitCode = codeOf(status);
      return false;
    }
    return true;
  }

  // Blocks until the child is reaped. Holds `mutex` as running() does, so only one reaps.
  void reap() {
    std::lock_guard lock(mutex);
    if (reaped) return;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (done == pid) exitCode = codeOf(status);
  }

  // The shell's convention: the exit status, or 128 plus the signal that ended the child.
  static int codeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

namespace {

[[noreturn]] void failToStart(std::string_view program, int error) {
  throw AppError("Couldn’t start " + std::string(program) + ": " + std::strerror(error) + ".");
}

// The program file for argv[0]: itself when it names a path, else the first executable match in
// the PATH the child will see.
std::string resolveProgram(const std::string& program,
                           const std::map<std::string, std::string>& environment) {
  if (program.empty()) failToStart(program, ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const auto path = environment.find("PATH");
  const std::string_view dirs =
      path != environment.end() ? std::string_view(path->second) : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(begin, end - begin));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (Process::isExecutable(candidate)) return candidate;
    begin = end + 1;
  }
  failToStart(program, ENOENT);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

std::unique_ptr<Process> Process::spawn(const Options& options) {
  if (options.arguments.empty()) throw AppError("Couldn’t start a program without a name.");
  const std::string& program = options.arguments.front();
  const std::string file = resolveProgram(program, options.environment);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) failToStart(program, errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    failToStart(program, e);
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    failToStart(program, e);
  }
  auto closeAll = [&] {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // dup2 clears close-on-exec on the copies; everything else above 2 is closed in the child.
  if (options.nullInput) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  }
  if (options.discardOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&mask);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);

  std::vector<char*> argv;
  argv.reserve(options.arguments.size() + 1);
  for (const auto& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  entries.reserve(options.environment.size());
  for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int status =
      ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) {
    closeAll();
    failToStart(program, status);
  }
  ::close(in[0]), ::close(out[1]), ::close(err[1]);

  auto state = std::make_shared<State>();
  state->pid = pid;
  state->input = in[1];
  state->output = out[0];
  state->errors = err[0];
  setNonBlocking(state->input);
  setNonBlocking(state->output);
  setNonBlocking(state->errors);
  return std::unique_ptr<Process>(new Process(std::move(state)));
}

Process::~Process() {
  closeInput();
  end();
}

pid_t Process::pid() const {
  return state_->pid;
}

bool Process::write(std::string_view bytes) {
  State& s = *state_;
  // A write to a pipe whose reader is gone raises SIGPIPE; keep it pending on this thread only,
  // and take it back before unblocking, so the process never dies of it.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool ok = true;
  while (!bytes.empty()) {
    if (s.input < 0) {
      ok = false;
      break;
    }
    const ssize_t n = ::write(s.input, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The child is not reading: keep its stderr moving meanwhile, or it may be stuck on that.
      const int errors = s.errorsFD();
      pollfd fds[2] = {{s.input, POLLOUT, 0}, {errors, POLLIN, 0}};
      ::poll(fds, errors >= 0 ? 2 : 1, 100);
      s.drainErrors();
      continue;
    }
    ok = false;
    break;
  }
  if (!ok) {
    static const timespec zero{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void Process::closeInput() {
  if (state_->input >= 0) {
    ::close(state_->input);
    state_->input = -1;
  }
}

Process::ReadStatus Process::read(std::string& into, std::size_t most,
                                  std::chrono::milliseconds wait) {
  State& s = *state_;
  if (s.output < 0) return ReadStatus::endOfFile;
  const int errors = s.errorsFD();
  pollfd fds[2] = {{s.output, POLLIN, 0}, {errors, POLLIN, 0}};
  const int ready = ::poll(fds, errors >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR ? ReadStatus::timedOut : ReadStatus::failed;
  if (fds[1].revents) s.drainErrors();
  if (!fds[0].revents) return ReadStatus::timedOut;
  const std::size_t old = into.size();
  into.resize(old + most);
  ssize_t n;
  do {
    n = ::read(s.output, into.data() + old, most);
  } while (n < 0 && errno == EINTR);
  into.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n > 0) return ReadStatus::data;
  if (n == 0) return ReadStatus::endOfFile;
  return errno == EAGAIN ? ReadStatus::timedOut : ReadStatus::failed;
}

bool Process::isExecutable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<int> Process::finish(std::string* output, std::size_t keep) {
  std::string chunk;
  while (true) {
    chunk.clear();
    const ReadStatus status = read(chunk, std::size_t{64} << 10, std::chrono::milliseconds(1000));
    if (status == ReadStatus::endOfFile || status == ReadStatus::failed) break;
    if (output && output->size() < keep) {
      output->append(chunk, 0, std::min(chunk.size(), keep - output->size()));
    }
  }
  state_->reap();
  return exitCode();
}

bool Process::running() {
  return state_->running();
}

std::string Process::stderrTail() const {
  state_->drainErrors();
  std::lock_guard lock(state_->errorsMutex);
  return state_->stderrTail;
}

void Process::end(std::chrono::milliseconds termGrace, std::chrono::milliseconds killGrace) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->ended = true;
  }
  // The thread owns the state, so the descriptors live until the child is reaped.
  std::thread([state = state_, termGrace, killGrace] {
    auto waitFor = [&](std::chrono::milliseconds grace) {
      const auto until = std::chrono::steady_clock::now() + grace;
      while (state->running()) {
        if (std::chrono::steady_clock::now() >= until) return true;
        state->drainErrors();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    };
    // The child leads its own group, so the group's id is its pid; it cannot be reused before
    // the child is reaped, which happens only here or in running().
    if (waitFor(termGrace)) ::kill(-state->pid, SIGTERM);
    if (waitFor(killGrace)) ::kill(-state->pid, SIGKILL);
    state->reap();
  }).detach();
}

std::optional<int> Process::exitCode() {
  state_->running();
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

void Process::detach() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->ended = true;
  }
  closeInput();
  // The child may write for as long as it runs: its output is read and dropped until every
  // writer closed the pipes, so it never blocks on them and never dies of a closed one.
  std::thread([state = state_] {
    for (;;) {
      const int errors = state->errorsFD();
      if (state->output < 0 && errors < 0) break;
      pollfd fds[2] = {{state->output, POLLIN, 0}, {errors, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) state->drainErrors();
      if (fds[0].revents) {
        char chunk[8192];
        const ssize_t n = ::read(state->output, chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          ::close(state->output);
          state->output = -1;
        }
      }
    }
    state->reap();
  }).detach();
}

} // namespace quorl
