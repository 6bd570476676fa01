/*
 * Turns the chosen editor into a command for a draft file and starts it. `launch` gets the command
 * from `launchArguments`, which looks programs up through `EditorDesktop`, then follows the
 * process in the background for a short grace and posts the outcome to the caller. For a terminal,
 * the user's command is wrapped in a script written beside the draft. `displayName` takes a name
 * from that command or from the application's desktop entry, and the JSON functions store the
 * choice and read it back.
 */
#include "Quorl/Workspace/ExternalEditor.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

// POSIX has the program declare this variable itself.
extern char** environ;

namespace quorl {

namespace fs = std::filesystem;

namespace externaleditor_detail {

// The variables a launched program may see beyond the core's inheritable ones: the desktop
// session's, and the user's own choice of editor. Never keys or tokens.
constexpr std::array<std::string_view, 17> desktopNames = {"DISPLAY",
                                                           "WAYLAND_DISPLAY",
                                                           "XAUTHORITY",
                                                           "DBUS_SESSION_BUS_ADDRESS",
                                                           "XDG_CURRENT_DESKTOP",
                                                           "XDG_SESSION_TYPE",
                                                           "XDG_SESSION_DESKTOP",
                                                           "DESKTOP_SESSION",
                                                           "XDG_DATA_DIRS",
                                                           "XDG_CONFIG_DIRS",
                                                           "XDG_STATE_HOME",
                                                           "TERM",
                                                           "COLORTERM",
                                                           "VISUAL",
                                                           "EDITOR",
                                                           "LC_ALL",
                                                           "LC_MESSAGES"};

// Gives "vim" for both "vim" and "/usr/bin/vim/". A lone "/" stays as it is, because the loop
// leaves at least one character.
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// The pieces of a command line between runs of white space and line breaks.
std::vector<std::string> words(std::string_view text) {
  // Quotes have no meaning here: `"my editor" -w` gives three pieces. That is enough for naming a
  // command; when it runs, the user's shell splits the line.
  std::vector<std::string> pieces;
  std::string piece;
  forEachCodePoint(text, [&](char32_t c) {
    if (isWhiteSpace(c)) {
      if (!piece.empty()) pieces.push_back(std::exchange(piece, {}));
    } else {
      appendUTF8(piece, c);
    }
  });
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Other characters, as in `$EDITOR` or `A=b`, mean that the word is shell syntax and not a plain
// name, so `displayName` doesn't show it. An empty word would pass, but `words` never yields one.
bool isProgramName(std::string_view word) {
  bool plain = true;
  forEachCodePoint(word, [&](char32_t c) {
    if (!(isLetter(c) || isDigit(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+')) {
      plain = false;
    }
  });
  return plain;
}

std::optional<fs::path> pathOfFileURL(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (!url.starts_with(scheme)) {
    if (url.starts_with('/')) return fs::path(url);
    return std::nullopt;
  }
  std::optional<std::string> decoded = percentDecode(url.substr(scheme.size()));
  if (!decoded || !decoded->starts_with('/')) return std::nullopt;
  return fs::path(*decoded);
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that can't be opened reads as empty text, which the callers treat like a file that
  // isn't there.
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The values of `key` in the [section] group of an INI-like desktop file; later groups of the same
// name are ignored, as the desktop's readers do.
std::optional<std::string> groupValue(const std::string& text, std::string_view section,
                                      std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  bool seen = false;
  while (std::getline(lines, line)) {
    const std::string_view trimmed = trimmedSpace(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Each header line closes the group before it. `seen` is already set when a second group of
      // the same name comes, so that one stays closed.
      inside = !seen && trimmed == "[" + std::string(section) + "]";
      seen = seen || inside;
      continue;
    }
    if (!inside) continue;
    // The split is at the first equals sign, so the value may contain more of them. The key must
    // match whole: "Name" doesn't find "Name[de]". The first match is returned even when its value
    // is empty.
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimmedSpace(trimmed.substr(0, equals)) == key) {
      return std::string(trimmedSpace(trimmed.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // `tolower` is undefined for negative values other than EOF, which bytes above 127 become where
  // char is signed; hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Prefers the last line the program wrote to its error output, since earlier lines are often
// warnings. Its final dots are cut because the message ends with its own, and bytes that aren't
// UTF-8 are repaired for display. A silent program is reported by name and status.
std::string failureDetail(Process& process, const std::string& program, int code) {
  std::string tail = process.stderrTail();
  std::string_view last = trimmedSpace(tail);
  if (const auto cut = last.rfind('\n'); cut != std::string_view::npos) {
    last = trimmedSpace(last.substr(cut + 1));
  }
  while (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (!last.empty()) return "Couldn’t open the draft in the editor: " + repairUTF8(last) + ".";
  return "Couldn’t open the draft in the editor: " + program + " ended with status " +
         std::to_string(code) + ".";
}

} // namespace externaleditor_detail

// ---- The desktop

Environment EditorDesktop::processEnvironment() {
  Environment result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // `A=b=c` gives the name "A" and the value "b=c". `emplace` keeps the first entry when a name
    // occurs twice.
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return result;
}

EditorDesktop::EditorDesktop(Environment environment) : environment_(std::move(environment)) {}

std::optional<std::string> EditorDesktop::variable(std::string_view name) const {
  const auto found = environment_.find(std::string(name));
  // An empty variable counts as unset, so the callers' defaults apply to it as well.
  if (found == environment_.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::optional<fs::path> EditorDesktop::program(std::string_view name) const {
  // As in a shell, a name with a slash is a path of its own and PATH isn't searched.
  if (name.find('/') != std::string_view::npos) {
    if (::access(std::string(name).c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const std::string dirs = variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t begin = 0;
  // The loop also runs when `begin` equals the size, to see an empty last item. For "/bin:" the
  // second pass starts at 5, the size, and yields ".", as an empty PATH item means the current
  // folder.
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
    const fs::path candidate = fs::path(dir) / std::string(name);
    struct stat info {};
    // Folders carry execute permission too, so a folder with the program's name must be ruled out.
    // `stat` follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// The user's folder comes first, so the user's own copy of a desktop entry is found before the
// system's entry of the same name.
std::vector<fs::path> EditorDesktop::dataFolders() const {
  std::vector<fs::path> folders;
  if (auto home = variable("XDG_DATA_HOME")) {
    folders.emplace_back(*home);
  } else if (auto user = variable("HOME")) {
    folders.push_back(fs::path(*user) / ".local/share");
  }
  const std::string dirs = variable("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  for (std::size_t begin = 0; begin <= dirs.size();) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    // Unlike in PATH, an empty item names no folder and is skipped.
    if (end > begin) folders.emplace_back(dirs.substr(begin, end - begin));
    begin = end + 1;
  }
  return folders;
}

std::optional<fs::path> EditorDesktop::markdownApplication() const {
  // The lists in the order the desktop consults them: the user's configuration, the system's,
  // then those beside the applications; a desktop's own list before the common one.
  std::vector<fs::path> configFolders;
  if (auto config = variable("XDG_CONFIG_HOME")) {
    configFolders.emplace_back(*config);
  } else if (auto user = variable("HOME")) {
    configFolders.push_back(fs::path(*user) / ".config");
  }
  const std::string dirs = variable("XDG_CONFIG_DIRS").value_or("/etc/xdg");
  for (std::size_t begin = 0; begin <= dirs.size();) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    if (end > begin) configFolders.emplace_back(dirs.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<std::string> desktops;
  const std::string current = variable("XDG_CURRENT_DESKTOP").value_or("");
  for (std::size_t begin = 0; begin < current.size();) {
    std::size_t end = current.find(':', begin);
    if (end == std::string::npos) end = current.size();
    if (end > begin)
      desktops.push_back(externaleditor_detail::lowered(current.substr(begin, end - begin)));
    begin = end + 1;
  }
  std::vector<fs::path> lists;
  const std::vector<fs::path> data = dataFolders();
  for (const fs::path& folder : configFolders) {
    // With XDG_CURRENT_DESKTOP set to "ubuntu:GNOME", each folder is tried for
    // ubuntu-mimeapps.list, gnome-mimeapps.list and mimeapps.list, in that order.
    for (const auto& desktop : desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
    lists.push_back(folder / "mimeapps.list");
  }
  for (const fs::path& folder : data) lists.push_back(folder / "applications/mimeapps.list");
  for (const fs::path& folder : data) lists.push_back(folder / "applications/defaults.list");

  // The type is the outermost loop, so a Markdown application in the last list wins over a
  // plain-text one in the first.
  for (std::string_view type : {"text/markdown", "text/plain"}) {
    for (const fs::path& list : lists) {
      const std::string text = externaleditor_detail::readText(list);
      if (text.empty()) continue;
      std::optional<std::string> entries =
          externaleditor_detail::groupValue(text, "Default Applications", type);
      if (!entries) continue;
      for (std::size_t begin = 0; begin < entries->size();) {
        std::size_t end = entries->find(';', begin);
        if (end == std::string::npos) end = entries->size();
        const std::string id(trimmedSpace(std::string_view(*entries).substr(begin, end - begin)));
        begin = end + 1;
        // An ID must be a bare file name. Joining one that starts with a slash would replace the
        // folder, and another slash would lead to some other folder.
        if (id.empty() || id.find('/') != std::string::npos) continue;
        for (const fs::path& folder : data) {
          const fs::path entry = folder / "applications" / id;
          std::error_code error;
          // An application named in a list may no longer be installed. Its entry is then in none
          // of the folders, and the search goes on with the next ID, list or type.
          if (fs::is_regular_file(entry, error)) return entry;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> EditorDesktop::applicationName(const fs::path& entry) const {
  const std::string text = externaleditor_detail::readText(entry);
  if (text.empty()) return std::nullopt;
  std::string locale;
  // The order is that of POSIX: LC_ALL overrides LC_MESSAGES, and LANG is the default.
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = variable(name)) {
      locale = *value;
      break;
    }
  }
  // "de_AT.UTF-8" is cut to "de_AT", which leads to the keys "Name[de_AT]", "Name[de]" and "Name".
  // Without a dot or at sign the whole value is kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::vector<std::string> keys;
  // "C" and "POSIX" name no language, so only the untranslated name is looked up.
  if (!locale.empty() && locale != "C" && locale != "POSIX") {
    keys.push_back("Name[" + locale + "]");
    if (const auto cut = locale.find('_'); cut != std::string::npos) {
      keys.push_back("Name[" + locale.substr(0, cut) + "]");
    }
  }
  keys.emplace_back("Name");
  for (const std::string& key : keys) {
    std::optional<std::string> name = externaleditor_detail::groupValue(text, "Desktop Entry", key);
    // An empty translation is passed over in favour of the next, more general key.
    if (name && !name->empty()) return name;
  }
  return std::nullopt;
}

Environment EditorDesktop::launchEnvironment() const {
  Environment result;
  for (const auto& [name, value] : environment_) {
    static constexpr std::array<std::string_view, 13> core = {
        "PATH",          "HOME", "USER",   "LOGNAME",         "SHELL",           "LANG",
        "LANGUAGE",      "TZ",   "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
        "XDG_CACHE_HOME"};
    // Names are let through by list, so a variable added to the application's environment stays
    // out of the editor's until it is named here. Those starting with "LC_" pass without being
    // listed.
    const bool known = std::find(core.begin(), core.end(), name) != core.end() ||
                       std::find(externaleditor_detail::desktopNames.begin(),
                                 externaleditor_detail::desktopNames.end(),
                                 name) != externaleditor_detail::desktopNames.end() ||
                       name.starts_with("LC_");
    if (known) result.emplace(name, value);
  }
  // The terminal's script runs the user's shell: the login one when the session names none.
  if (!result.contains("SHELL") || result["SHELL"].empty()) {
    // `getpwuid` gives null for a user without an account entry, and the entry's shell may be
    // empty; /bin/sh covers both. The entry lies in storage a later call may overwrite, so the
    // shell is copied at once.
    const passwd* entry = ::getpwuid(::getuid());
    result["SHELL"] = entry && entry->pw_shell && *entry->pw_shell ? entry->pw_shell : "/bin/sh";
  }
  return result;
}

// ---- The editor

std::optional<std::string> ExternalEditor::displayName(const EditorDesktop& desktop) const {
  if (kind == Kind::terminal) {
    const std::vector<std::string> pieces = externaleditor_detail::words(payload);
    if (pieces.empty()) return std::nullopt;
    // "/usr/bin/nvim -f" is shown as "nvim" and "$EDITOR -w" as "Terminal". A blank command has no
    // name at all.
    if (!externaleditor_detail::isProgramName(pieces.front())) return "Terminal";
    return externaleditor_detail::lastComponent(pieces.front());
  }
  const std::optional<fs::path> entry = kind == Kind::system
                                            ? desktop.markdownApplication()
                                            : externaleditor_detail::pathOfFileURL(payload);
  if (!entry) return std::nullopt;
  if (std::optional<std::string> name = desktop.applicationName(*entry)) return name;
  std::string file = entry->filename().string();
  // An entry without a name of its own is shown by its file name: "notes.desktop" gives "notes".
  // The 8 is the length of the suffix.
  if (file.ends_with(".desktop")) file.resize(file.size() - 8);
  if (file.empty()) return std::nullopt;
  return file;
}

std::string ExternalEditor::suggestedCommand(const Environment& environment) {
  // By convention VISUAL names the full-screen editor and goes before EDITOR. The value is
  // returned whole, arguments included, and isn't checked against the installed programs.
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const auto found = environment.find(name);
    if (found != environment.end() && !found->second.empty()) return found->second;
  }
  return "vim";
}

// Only for `application` is the result the chosen editor, as a desktop entry. For the other kinds
// it is the program that leads to the editor: the terminal or the desktop's opener.
// `launchArguments` turns none into an error.
std::optional<fs::path> ExternalEditor::applicationURL(const EditorDesktop& desktop) const {
  switch (kind) {
  case Kind::application:
    return externaleditor_detail::pathOfFileURL(payload);
  case Kind::terminal:
    return desktop.program("x-terminal-emulator");
  case Kind::system:
    return desktop.program("xdg-open");
  }
  return std::nullopt;
}

std::vector<std::string> ExternalEditor::launchArguments(const EditorDesktop& desktop,
                                                         const fs::path& file) const {
  const std::optional<fs::path> application = applicationURL(desktop);
  // Checked before anything is written, so a missing terminal leaves no script behind.
  if (!application) throw AppError(std::string(chooseEditor));
  switch (kind) {
  case Kind::terminal: {
    if (trimmedSpace(payload).empty()) throw AppError(std::string(enterCommand));
    // The draft's path travels in the script, not in the terminal's environment, which some
    // terminals don't hand to the programs they run.
    const fs::path script = file.parent_path() / std::string(scriptName);
    // The script lies in the draft's own folder, so it goes when `launched` removes that folder.
    // It is written anew at each launch and so follows a changed command.
    Paths::replaceFile(script, terminalScript(file, payload), "the editor’s script");
    std::error_code error;
    // `replace` sets exactly read, write and execute for the owner and clears the bits of group
    // and others. Without the execute bit the terminal couldn't run the script.
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
      throw AppError("Couldn’t make the editor’s script executable: " + error.message() + ".");
    }
    return {application->string(), "-e", script.string()};
  }
  case Kind::application: {
    // A desktop entry isn't a program that can be run; `gio launch` reads it and starts its
    // application with the file.
    const std::optional<fs::path> gio = desktop.program("gio");
    if (!gio) throw AppError(std::string(chooseEditor));
    return {gio->string(), "launch", application->string(), file.string()};
  }
  case Kind::system:
    return {application->string(), file.string()};
  }
  return {};
}

// Reports through `done` in one of two ways: before returning when the program can't be started,
// or later through the scheduler. Callers must have their state ready before the call, as `open`
// does with `launching_`.
void ExternalEditor::launch(const EditorDesktop& desktop, Scheduler& scheduler,
                            const fs::path& file,
                            std::function<void(std::optional<std::string> failure)> done) const {
  std::shared_ptr<Process> process;
  std::string program;
  try {
    std::vector<std::string> arguments = launchArguments(desktop, file);
    // Taken here because the arguments are moved into `spawn` next; the name is needed later for
    // the failure message.
    program = fs::path(arguments.front()).filename().string();
    process = Process::spawn(
        {.arguments = std::move(arguments), .environment = desktop.launchEnvironment()});
  } catch (const std::exception& e) {
    done(e.what());
    return;
  }
  // Nothing will be sent to the program, so one that reads its input meets the end of it and
  // doesn't wait.
  process->closeInput();
  // An opener that hands the file on ends at once, telling how it went; a terminal or opener
  // that stays with the editor counts as started once it outlived the grace, and runs on.
  scheduler.background([&scheduler, process, program, done = std::move(done)]() mutable {
    const auto until = std::chrono::steady_clock::now() + launchGrace;
    std::string ignored;
    while (process->running() && std::chrono::steady_clock::now() < until) {
      // The output is read only to be dropped; a program that writes a lot would otherwise stall
      // on a full pipe. The wait of up to 20 ms also paces the loop.
      if (process->read(ignored, 8192, std::chrono::milliseconds(20)) ==
          Process::ReadStatus::endOfFile) {
        // A program may close its output and run on. Reads no longer wait then, so this pause
        // keeps the loop from spinning until the grace ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ignored.clear();
    }
    // None means started. Only an exit code other than 0 within the grace is a failure; a process
    // that ended without an exit code isn't reported as one.
    std::optional<std::string> failure;
    if (process->running()) {
      process->detach();
    } else if (const std::optional<int> code = process->exitCode(); code && *code != 0) {
      failure = externaleditor_detail::failureDetail(*process, program, *code);
    }
    // `done` changes windows and the registry, so it is posted and not called from this background
    // work. The scheduler is captured by reference and must outlive the work.
    scheduler.post([done = std::move(done), failure = std::move(failure)] { done(failure); });
  });
}

// ---- Stored form

void writeJSON(JSONWriter& w, const ExternalEditor& editor) {
  // The system's editor is written as {"system":{}} and a terminal command as
  // {"terminal":{"_0":"vim -f"}}. `readJSON` refuses other shapes, so the two must change
  // together, and choices already stored must still read.
  w.beginObject();
  switch (editor.kind) {
  case ExternalEditor::Kind::system:
    w.key("system");
    w.beginObject();
    w.endObject();
    break;
  case ExternalEditor::Kind::application:
  case ExternalEditor::Kind::terminal:
    w.key(editor.kind == ExternalEditor::Kind::application ? "application" : "terminal");
    w.beginObject();
    w.key("_0");
    w.string(editor.payload);
    w.endObject();
    break;
  }
  w.endObject();
}

void readJSON(const JSONValue& v, ExternalEditor& editor) {
  const JSONObject* object = v.object();
  const std::string failure(ExternalEditor::decodingFailure);
  if (!object) throw AppError(failure);
  std::optional<std::pair<ExternalEditor::Kind, const JSONValue*>> found;
  int count = 0;
  for (const auto& [name, kind] : {std::pair{"system", ExternalEditor::Kind::system},
                                   std::pair{"application", ExternalEditor::Kind::application},
                                   std::pair{"terminal", ExternalEditor::Kind::terminal}}) {
    if (const JSONValue* value = object->find(name)) {
      ++count;
      found = {kind, value};
    }
  }
  // Both tests are needed: the count alone would accept a known key beside an unknown one, the
  // size alone a single unknown key. Passing them also means `found` is set for the next line.
  if (count != 1 || object->size() != 1) throw AppError(failure);
  const auto [kind, value] = *found;
  const JSONObject* payload = value->object();
  if (!payload) throw AppError("The stored external editor isn’t an object.");
  ExternalEditor read{.kind = kind};
  // The system's editor has no payload, so whatever its object holds is ignored.
  if (kind != ExternalEditor::Kind::system) {
    const JSONValue* text = payload->find("_0");
    if (!text || !text->string()) throw AppError("The stored external editor has no value.");
    read.payload = *text->string();
  }
  // Assigned only after all the checks, so a throw leaves the caller's editor unchanged.
  editor = std::move(read);
}

// ---- The script

std::string shellQuoted(std::string_view text) {
  // Within single quotes a shell takes each character literally except the quote itself. That one
  // is written by closing the quotes, adding an escaped quote and opening them again: `it's`
  // becomes `'it'\''s'`. Empty text gives `''`, still one word.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string terminalScript(const fs::path& draft, std::string_view command) {
  // The path is passed as a variable in double quotes, so spaces or quotes in it can't split the
  // command. For `vim -f` the user's shell gets `vim -f "$QUORL_DRAFT"`.
  const std::string line = std::string(command) + " \"$QUORL_DRAFT\"";
  // The command line is quoted for /bin/sh, so it reaches the user's shell unexpanded and is
  // parsed there as if typed. `-lic` makes that a login and interactive shell, so the user's
  // start-up files can set PATH or aliases first. `exec` puts it in the script's place, so no
  // extra shell waits behind the editor.
  return "#!/bin/sh\nexport QUORL_DRAFT=" + shellQuoted(draft.string()) +
         "\nexec \"$SHELL\" -lic " + shellQuoted(line) + "\n";
}

} // namespace quorl
