#pragma once

// The editor outside the application that a draft is edited in, how the choice is stored, and how
// it is named and started on this desktop.
//
// Invariants kept here:
// - A launch runs its program from an argv array, never a shell string, with an environment built
//   name by name (`EditorDesktop::launchEnvironment`): no key or token of this process reaches
//   the editor.
// - The terminal's script is owner-only (0700) and holds no text of the draft; the draft's path
//   and the command stand in it single-quoted (`shellQuoted`), the path as a variable's value.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

using Environment = std::map<std::string, std::string>;

// What the desktop offers an outside editor: its programs on the PATH, the application the desktop
// opens Markdown with (its mimeapps.list defaults) and the names of desktop entries. Built on an
// environment, so that a test can give it its own PATH and data folders.
class EditorDesktop {
 public:
  // This process's environment.
  static Environment processEnvironment();
  explicit EditorDesktop(Environment environment = processEnvironment());

  const Environment& environment() const { return environment_; }
  // The program's file when the PATH holds it as an executable; none otherwise.
  std::optional<std::filesystem::path> program(std::string_view name) const;
  // The desktop entry the desktop opens "text/markdown" files with, else plain text's; none when
  // the desktop names none.
  std::optional<std::filesystem::path> markdownApplication() const;
  // The entry's name in the user's language, else its plain name; none when it has none.
  std::optional<std::string> applicationName(const std::filesystem::path& entry) const;
  // What a launched program sees: where to find programs, the user and the locale, the desktop
  // session's display and bus, the user's editor variables and a shell. Nothing else.
  Environment launchEnvironment() const;

 private:
  std::optional<std::string> variable(std::string_view name) const;
  std::vector<std::filesystem::path> dataFolders() const;

  Environment environment_;
};

struct ExternalEditor {
  enum class Kind { system, application, terminal };

  static constexpr std::string_view chooseEditor =
      "Choose an external editor in Settings → General.";
  static constexpr std::string_view enterCommand =
      "Enter a terminal editor command in Settings → General.";
  static constexpr std::string_view decodingFailure = "Invalid number of keys found, expected one.";
  // The terminal's script, beside the draft.
  static constexpr std::string_view scriptName = "Edit draft.command";
  // How long a launcher may run before it counts as started: terminals and openers that stay
  // with the editor never end while it is open.
  static constexpr auto launchGrace = std::chrono::milliseconds(1500);

  static ExternalEditor system() { return {}; }
  // `url`: the file URL of the application's desktop entry.
  static ExternalEditor application(std::string url) { return {Kind::application, std::move(url)}; }
  static ExternalEditor terminal(std::string command) {
    return {Kind::terminal, std::move(command)};
  }

  Kind kind = Kind::system;
  // The application's URL, or the terminal's command line as entered; empty for `system`.
  std::string payload;

  // The short name in the command's title and the settings page; none for a blank command and for
  // an application the desktop doesn't name.
  std::optional<std::string> displayName(const EditorDesktop& desktop) const;
  // The command the settings page proposes for a terminal editor: $VISUAL, else $EDITOR, the
  // first one set and not empty; else "vim".
  static std::string suggestedCommand(const Environment& environment);
  // The program that opens the file: the terminal emulator, the desktop's opener for `system`, the
  // application's desktop entry; none when the desktop lacks it.
  std::optional<std::filesystem::path> applicationURL(const EditorDesktop& desktop) const;

  // What starting the editor on `file` runs: the argv, after writing the terminal's script
  // beside the file. Throws AppError with the sentence the user sees.
  std::vector<std::string> launchArguments(const EditorDesktop& desktop,
                                           const std::filesystem::path& file) const;
  // Starts the editor on `file`; `done` gets none once it started, or the failure's sentence.
  // The launcher is waited for off the main queue; `done` runs on it.
  void launch(const EditorDesktop& desktop, Scheduler& scheduler, const std::filesystem::path& file,
              std::function<void(std::optional<std::string> failure)> done) const;

  friend bool operator==(const ExternalEditor&, const ExternalEditor&) = default;
};

// Stored as one key naming the case, the payload under "_0": {"terminal":{"_0":"vim"}}.
void writeJSON(JSONWriter& w, const ExternalEditor& editor);
// Throws AppError "Invalid number of keys found, expected one." unless the object holds exactly
// one of the three keys.
void readJSON(const JSONValue& v, ExternalEditor& editor);

// The text in single quotes for a POSIX shell, each ' inside written '\''.
std::string shellQuoted(std::string_view text);
// The terminal's script: the draft's path exported as QUORL_DRAFT, then the user's login shell
// running the command with that path as its last argument.
std::string terminalScript(const std::filesystem::path& draft, std::string_view command);

} // namespace quorl
