/*
 * Turns a page's HTML into a preview link by running the GitHub command-line tool twice, once to
 * ask for a sign-in and once to upload. `create` drives the work: it finds the tool, builds the
 * reduced environment both runs share, writes the page into a temporary folder, uploads it and
 * hands the printed address to `previewURL`. A step that fails ends the call with an exception, so
 * later steps can rely on the earlier ones. The functions share no mutable state; what they need
 * travels in arguments.
 */
#include "Quorl/Workspace/Gist.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>

namespace quorl::Gist {

namespace {

// The tool's answer is one address; more than this is not an answer worth keeping.
constexpr std::size_t kGistOutputLimit = std::size_t{1} << 20;
// Counted in graphemes, so cutting a long error text does not split a visible character.
constexpr std::size_t kGistErrorCharacters = 500;

// The emptiness test is needed because `all_of` is true for an empty range; a path that ends in a
// slash arrives here as empty text.
bool isGistID(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Whether the tool holds a sign-in for the service. It answers from its own configuration; the
// token it prints goes to the null device and never enters this process.
bool gistSignedIn(const std::filesystem::path& tool, const Environment& environment) {
  Process::Options options;
  options.arguments = {tool.string(), "auth", "token", "--hostname", std::string(serviceHost)};
  options.environment = environment;
  options.nullInput = true;
  options.discardOutput = true;
  // A run without an exit status compares unequal to 0 and so counts as not signed in.
  return Process::spawn(options)->finish() == 0;
}

// Removes the upload's folder however `create` leaves, ignoring a failure to remove it.
struct GistFolder {
  std::filesystem::path path;
  ~GistFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

} // namespace

std::vector<std::filesystem::path> searchFolders(const Environment& environment) {
  std::vector<std::string> entries;
  if (const auto found = environment.find("PATH"); found != environment.end()) {
    std::string_view rest = found->second;
    while (true) {
      // Without a further colon `substr` takes the whole rest, and the loop must stop before
      // `remove_prefix`, where npos + 1 would wrap to 0 and the same piece would be read forever.
      // With the PATH "/a::b:/c" the entries are "/a", "b" and "/c", of which the filter below
      // drops "b".
      const auto colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      if (!piece.empty()) entries.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string_view folder : fallbackFolders) entries.emplace_back(folder);
  std::vector<std::filesystem::path> folders;
  for (const std::string& entry : entries) {
    // A relative folder would name a program by wherever the application happens to run.
    if (entry.starts_with('/')) folders.emplace_back(entry);
  }
  return folders;
}

std::optional<std::filesystem::path> findTool(const Environment& environment) {
  for (const std::filesystem::path& folder : searchFolders(environment)) {
    const std::filesystem::path candidate = folder / toolName;
    if (Process::isExecutable(candidate)) return candidate;
  }
  return std::nullopt;
}

Environment childEnvironment(const Environment& environment) {
  // The tool finds its sign-in in its configuration folder or the desktop's keyring; tokens in
  // this process's environment are keys and stay behind.
  static constexpr std::string_view names[] = {"PATH",
                                               "HOME",
                                               "USER",
                                               "LOGNAME",
                                               "LANG",
                                               "LANGUAGE",
                                               "TZ",
                                               "TMPDIR",
                                               "XDG_RUNTIME_DIR",
                                               "XDG_CONFIG_HOME",
                                               "XDG_DATA_HOME",
                                               "XDG_STATE_HOME",
                                               "XDG_CACHE_HOME",
                                               "GH_CONFIG_DIR",
                                               "DBUS_SESSION_BUS_ADDRESS",
                                               "SSL_CERT_FILE",
                                               "SSL_CERT_DIR"};
  Environment result;
  for (const auto& [name, value] : environment) {
    const bool listed = std::ranges::find(names, std::string_view(name)) != std::end(names);
    if (listed || name.starts_with("LC_")) result.emplace(name, value);
  }
  // Set after the copying, so these two values hold whatever the caller's environment says.
  result["GH_HOST"] = std::string(serviceHost);
  result["GH_PROMPT_DISABLED"] = "1";
  return result;
}

std::string create(const std::string& html, const Environment& environment) {
  const std::optional<std::filesystem::path> tool = findTool(environment);
  if (!tool) throw AppError(std::string(missingTool));

  const Environment childEnv = childEnvironment(environment);
  if (!gistSignedIn(*tool, childEnv)) throw AppError(std::string(notSignedIn));

  // Declared before the child process, so on leaving it is destroyed after it and the page stays
  // in place while the process object lives.
  const GistFolder folder{Paths::makeTemporaryFolder("quorl-gist-", "Couldn’t prepare the Gist")};
  const std::filesystem::path page = folder.path / "index.html";
  Paths::replaceFile(page, html, "the Gist page");

  Process::Options options;
  options.arguments = {tool->string(), "gist", "create", page.string()};
  options.environment = childEnv;
  options.nullInput = true;
  const std::unique_ptr<Process> child = Process::spawn(options);

  std::string output;
  // A missing exit status is read as 1, so it takes the failure path like a nonzero status.
  if (child->finish(&output, kGistOutputLimit).value_or(1) != 0) {
    const std::string errors = child->stderrTail();
    throw AppError(std::string(uploadFailed) +
                   graphemePrefix(trimmedSpace(errors), kGistErrorCharacters));
  }
  return previewURL(output);
}

std::string previewURL(std::string_view output) {
  const auto reject = [&]() -> AppError {
    return AppError(std::string(unrecognizedURL) + std::string(output));
  };
  // Surrounding space, such as a final newline, is dropped for parsing, while `reject` still
  // quotes the output untouched.
  const std::optional<URLParts> url = parseURL(trimmedSpace(output));
  if (!url || url->scheme != "https" || url->host != gistHost || url->user) throw reject();
  // For the path "/octo/3fa9" the id is "3fa9"; for "/octo/" it is empty and refused. A path
  // without a slash is taken whole.
  std::string_view path = url->path;
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!isGistID(last)) throw reject();
  const std::string link = std::string(previewPrefix) + std::string(last);
  if (!parseURL(link)) throw reject();
  return link;
}

} // namespace quorl::Gist
