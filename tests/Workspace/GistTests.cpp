/*
 * Checks how a page becomes a shared gist, from finding the command-line tool to putting the
 * preview link on the clipboard. The first tests call the search, address and environment helpers
 * directly. The later ones mostly run a shell script named gh, which records how it was started
 * and then prints or fails as the test asks, so a test can compare the record with what the tool
 * should have been given. Upload folders are steered into a temporary place through an environment
 * variable of the whole process, which has to be put back after a test. The window tests go
 * through the share sheet, where the result arrives once the scheduler is run.
 */
#include "Quorl/Workspace/ChatExport.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/Gist.hpp"
#include "QuorlCore/Platform/AppError.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Turns the failure into text, so one comparison checks both that the action failed and what it
// said. An action that succeeds gives "(no error)", which equals none of the expected sentences.
// An exception that is not an AppError passes through and fails the test.
std::string gistMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& e) {
    return e.what();
  }
  return "(no error)";
}

// A file that cannot be opened reads as an empty string, so a record the stub did not write shows
// up as a failed comparison and not as an exception.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is closed before the mode is set, so the script is complete on disk when it is first
// run; Linux refuses to execute a file that is still open for writing. Mode 0600 makes a file that
// exists but is not a program.
void writeScript(const std::filesystem::path& file, const std::string& text, bool executable) {
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << text; }
  ::chmod(file.c_str(), executable ? 0700 : 0600);
}

// A stand-in for the tool, first in the PATH: it records how it was started (its arguments, its
// environment, its standard input, the page and its folder's mode) in `record`, then answers as
// `body` says. `signedIn` answers the sign-in question.
struct GistStub {
  // Declared first because bin and record are built from its path, and members are initialized in
  // the order of their declaration.
  testing::TemporaryFolder folder;
  std::filesystem::path bin = folder.path() / "bin";
  std::filesystem::path record = folder.path() / "record";

  // The record folder is made first, as a shell redirection creates a file but not the folder
  // above it. With signedIn false, the script answers the sign-in question with exit status 1.
  GistStub(const std::string& body, bool signedIn = true) {
    std::filesystem::create_directories(record);
    const std::string r = record.string();
    // The auth branch exits early, so argv, env, stdin, page and mode describe the upload run
    // alone. The page is the third argument, after "gist" and "create"; it and its folder's mode
    // are noted while the script runs, because the folder is gone once the upload returns. The
    // body comes last, which makes its output and exit status those of the tool.
    writeScript(bin / "gh",
                "#!/bin/sh\n"
                "if [ \"$1\" = auth ]; then printf '%s\\n' \"$@\" > '" +
                    r + "/auth'; exit " + (signedIn ? "0" : "1") +
                    "; fi\n"
                    "printf '%s\\n' \"$@\" > '" +
                    r +
                    "/argv'\n"
                    "env > '" +
                    r +
                    "/env'\n"
                    "readlink /proc/$$/fd/0 > '" +
                    r +
                    "/stdin'\n"
                    "cp \"$3\" '" +
                    r +
                    "/page'\n"
                    "stat -c %a \"$(dirname \"$3\")\" > '" +
                    r + "/mode'\n" + body,
                true);
  }
  // Where the stub is found, with secrets beside it that must stay behind.
  Environment environment() const {
    // The stub's folder leads the PATH, so it wins over an installed gh, while /usr/bin and /bin
    // supply the cp, stat and env that the script calls. LC_ALL is the ordinary variable among
    // them that is expected to reach the tool.
    return {{"PATH", bin.string() + ":/usr/bin:/bin"},
            {"HOME", folder.path().string()},
            {"OPENROUTER_API_KEY", "sk-or-secret"},
            {"GH_TOKEN", "ghp_secret"},
            {"GITHUB_TOKEN", "ghp_other"},
            {"GH_HOST", "enterprise.example"},
            {"LC_ALL", "C.UTF-8"}};
  }
  std::string recorded(const std::string& name) const { return slurp(record / name); }
};

TEST(GistSearch, AbsolutePathFoldersThenTheFallbacks) {
  // Split at the colons this gives "bin", "/custom/bin" and two empty entries. The relative and
  // the empty ones would depend on the current folder and are dropped, which leaves one entry
  // ahead of the three fixed fallbacks.
  const Environment environment{{"PATH", "bin:/custom/bin::"}};
  std::vector<std::string> folders;
  for (const auto& folder : Gist::searchFolders(environment)) folders.push_back(folder.string());
  EXPECT_EQ(folders, (std::vector<std::string>{"/custom/bin", "/opt/homebrew/bin", "/usr/local/bin",
                                               "/opt/local/bin"}));
  // Without any PATH the three fallbacks are still searched.
  EXPECT_EQ(Gist::searchFolders({}).size(), 3U);
}

TEST(GistSearch, AFileThatIsNotExecutableIsPassedOver) {
  testing::TemporaryFolder folder;
  writeScript(folder.path() / "first" / "gh", "#!/bin/sh\n", false);
  writeScript(folder.path() / "second" / "gh", "#!/bin/sh\n", true);
  std::filesystem::create_directories(folder.path() / "third" / "gh"); // a folder, not a program
  // The search meets the folders in the order third, first, second. It has to pass a directory
  // named gh and then a file without the execute bit before it reaches the usable script.
  const Environment environment{{"PATH", (folder.path() / "third").string() + ":" +
                                             (folder.path() / "first").string() + ":" +
                                             (folder.path() / "second").string()}};
  EXPECT_EQ(Gist::findTool(environment), folder.path() / "second" / "gh");
}

TEST(GistAddress, OnlyAHexadecimalGistOnTheGistHostIsAccepted) {
  // Blanks and newlines around the address are ignored, and a user name may stand before the id.
  // Only the id goes into the preview address, with its upper and lower case kept.
  EXPECT_EQ(Gist::previewURL("https://gist.github.com/abc123DEF\n"),
            "https://gistpreview.github.io/?abc123DEF");
  EXPECT_EQ(Gist::previewURL("  https://gist.github.com/someone/0fa9\n\n"),
            "https://gistpreview.github.io/?0fa9");
  // Each entry departs from the accepted form in one way: the scheme, the host, a user before the
  // host, a missing id, a "g" that is no hexadecimal digit, a scheme in capitals, a host that
  // merely begins with the right name, and output with no address at all.
  for (const std::string output :
       {"http://gist.github.com/abc", "https://github.com/abc", "https://me@gist.github.com/abc",
        "https://gist.github.com/", "https://gist.github.com/abcg", "HTTPS://gist.github.com/abc",
        "https://gist.github.com.evil.example/abc", "", "Created gist\n"}) {
    SCOPED_TRACE(output);
    // The message quotes the tool's output as it came, with its final newline, although the
    // address itself is read without the space around it.
    EXPECT_EQ(gistMessage([&] { (void)Gist::previewURL(output + "\n"); }),
              "GitHub CLI returned an unrecognized gist URL: " + output + "\n");
  }
}

TEST(GistEnvironment, TheToolSeesNoKeyButFindsItsSignIn) {
  // Ten variables go in and seven come out. The two keys and the token are dropped, GH_HOST is
  // replaced by github.com, and GH_PROMPT_DISABLED changes from 0 to 1 whatever the caller had
  // set.
  const Environment child =
      Gist::childEnvironment({{"PATH", "/usr/bin"},
                              {"HOME", "/home/u"},
                              {"XDG_CONFIG_HOME", "/home/u/.config"},
                              {"GH_CONFIG_DIR", "/home/u/gh"},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"},
                              {"OPENROUTER_API_KEY", "sk"},
                              {"GH_TOKEN", "t"},
                              {"GH_HOST", "enterprise.example"},
                              {"GH_PROMPT_DISABLED", "0"},
                              {"AWS_SECRET_ACCESS_KEY", "s"}});
  // The whole map is compared, so a variable that is newly let through fails here even if nobody
  // thought to look for it.
  EXPECT_EQ(child, (Environment{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"},
                                {"GH_CONFIG_DIR", "/home/u/gh"},
                                {"GH_HOST", "github.com"},
                                {"GH_PROMPT_DISABLED", "1"},
                                {"HOME", "/home/u"},
                                {"PATH", "/usr/bin"},
                                {"XDG_CONFIG_HOME", "/home/u/.config"}}));
}

class GistRun : public ::testing::Test {
 protected:
  // Upload folders are made here, so a test sees whether one is left behind.
  GistRun() {
    // The value is copied into a string before setenv runs, since the pointer from getenv may no
    // longer be valid after the environment changes.
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    previousRuntime = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  // This body runs before the members are destroyed, so the variable is put back while the
  // temporary folder still exists. A variable that was not set before is removed again rather than
  // left empty.
  ~GistRun() override {
    if (previousRuntime) {
      ::setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // Also true if nothing was ever made here, so the successful upload checks separately that its
  // page path lay in this folder.
  bool runtimeEmpty() const { return std::filesystem::is_empty(runtime.path()); }

  testing::TemporaryFolder runtime;
  // Empty when the variable was not set at all, which differs from a variable set to an empty
  // text.
  std::optional<std::string> previousRuntime;
};

TEST_F(GistRun, TheStubUploadsThePageFromAPrivateFolderWithoutSecrets) {
  GistStub stub("printf 'https://gist.github.com/abc123\\n'\n");
  EXPECT_EQ(Gist::create("<p>page</p>", stub.environment()),
            "https://gistpreview.github.io/?abc123");
  const std::string argv = stub.recorded("argv");
  // The stub writes one argument per line. The start and the end of the record are checked, but
  // not the name of the folder between them.
  EXPECT_TRUE(argv.starts_with("gist\ncreate\n" + runtime.path().string() + "/")) << argv;
  EXPECT_TRUE(argv.ends_with("/index.html\n")) << argv;
  EXPECT_EQ(stub.recorded("page"), "<p>page</p>");
  // Only the owner may enter the folder, so other users of the computer cannot read the page while
  // it is uploaded.
  EXPECT_EQ(stub.recorded("mode"), "700\n");
  // With no terminal on its input, the tool cannot stop and wait for an answer.
  EXPECT_EQ(stub.recorded("stdin"), "/dev/null\n");
  EXPECT_EQ(stub.recorded("auth"), "auth\ntoken\n--hostname\ngithub.com\n");
  const std::string env = stub.recorded("env");
  for (const char* secret : {"sk-or-secret", "ghp_secret", "ghp_other", "OPENROUTER", "GH_TOKEN",
                             "GITHUB_TOKEN", "enterprise.example"}) {
    EXPECT_EQ(env.find(secret), std::string::npos) << secret;
  }
  // These searches must succeed, which also shows that the record was written: the searches for
  // secrets above would pass on an empty text.
  EXPECT_NE(env.find("GH_HOST=github.com\n"), std::string::npos);
  EXPECT_NE(env.find("GH_PROMPT_DISABLED=1\n"), std::string::npos);
  EXPECT_NE(env.find("LC_ALL=C.UTF-8\n"), std::string::npos);
  EXPECT_TRUE(runtimeEmpty());
}

TEST_F(GistRun, FailuresGiveTheirSentenceAndRemoveTheFolder) {
  struct Case {
    std::string name, body, message;
    bool signedIn = true;
  };
  const std::string long600(600, 'e');
  for (const Case& c : {
           // The error output is trimmed before it is cut. Two newlines and two spaces precede the
           // 600 letters, so cutting first would keep those four characters and leave fewer than
           // 500 letters. An empty error output leaves the bare sentence with its final space. In
           // the signed-out case the body would succeed, but the sign-in question is answered with
           // 1 and the upload is not reached.
           Case{"error output", "printf '\\n\\n  %s  \\n\\n' '" + long600 + "' >&2\nexit 1\n",
                "Gist upload failed. " + std::string(500, 'e')},
           Case{"silent failure", "exit 3\n", "Gist upload failed. "},
           Case{"strange answer", "printf 'https://gist.github.com/xyz\\n'\n",
                "GitHub CLI returned an unrecognized gist URL: https://gist.github.com/xyz\n"},
           Case{"signed out", "exit 0\n",
                "Sign in to GitHub CLI with gh auth login to share a Gist", false},
       }) {
    SCOPED_TRACE(c.name);
    GistStub stub(c.body, c.signedIn);
    EXPECT_EQ(gistMessage([&] { (void)Gist::create("<p/>", stub.environment()); }), c.message);
    EXPECT_TRUE(runtimeEmpty());
  }
}

TEST_F(GistRun, WithoutTheToolNothingIsMadeOrRun) {
  testing::TemporaryFolder empty;
  // The tool is missing here rather than signed out, so the sentence names the installation as
  // well as the sign-in.
  EXPECT_EQ(gistMessage([&] {
              (void)Gist::create("<p/>", {{"PATH", empty.path().string()}});
            }),
            "Install GitHub CLI (gh) and run gh auth login to share a Gist");
  EXPECT_TRUE(runtimeEmpty());
}

TEST_F(GistRun, TheRealToolWithoutASignInSaysHowToSignIn) {
  if (!Gist::findTool({{"PATH", "/usr/bin:/bin"}})) GTEST_SKIP() << "gh is not installed";
  // Home and configuration folder both lie in a temporary place, so a sign-in stored in the home
  // of whoever runs the tests is not picked up.
  testing::TemporaryFolder home;
  const Environment environment{{"PATH", "/usr/bin:/bin"},
                                {"HOME", home.path().string()},
                                {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
  EXPECT_EQ(gistMessage([&] { (void)Gist::create("<p/>", environment); }),
            "Sign in to GitHub CLI with gh auth login to share a Gist");
  EXPECT_TRUE(runtimeEmpty());
}

// ---- The upload from the window

class GistUpload : public GistRun, public testing::WorkspaceFixture {
 protected:
  // The library's one chat is named as the last shown, so the window opens on it and the sheet has
  // something to share.
  GistUpload() {
    addChat(*library, "A", "Trip");
    library->set("last", std::string("A"));
    window = start();
    // The cast gives the hook the interface type it holds, while the fixture keeps the fake itself
    // to read what was written.
    testing::install(*window, &WindowHooks::clipboard,
                     std::static_pointer_cast<Clipboard>(clipboard));
    // Replaces the real page by a short one made of the title and message ids, so the uploaded
    // text can be compared exactly. The inputs are kept for the test to look at. The returned job
    // holds its page by value, because it runs after this builder has returned.
    window->exports().setPageBuilder([this](TranscriptPageInputs inputs) -> ChatExports::PageJob {
      built = inputs;
      std::string page = "<h1>" + inputs.title + "</h1>";
      for (const Message& m : inputs.messages) page += "<p>" + m.id + "</p>";
      return [page](Library&, const Paths::FileSink& write) { write(page); };
    });
  }
  ChatExports& exports() { return window->exports(); }

  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
  std::shared_ptr<Workspace> window;
  std::optional<TranscriptPageInputs> built;
};

TEST_F(GistUpload, TheSheetsScopeIsUploadedAndTheLinkCopied) {
  GistStub stub("printf 'https://gist.github.com/0abc\\n'\n");
  // The stub is captured by reference, so it has to outlive the upload that the scheduler runs.
  exports().setEnvironment([&] { return stub.environment(); });
  exports().export_(ExportKind::gist);
  ASSERT_TRUE(exports().gistExport());
  // Narrows the share from the conversation to a single message, which is why the recorded page
  // holds one paragraph.
  exports().gistExport()->setScope(ExportScope::message);
  exports().confirmGistSheet();
  // Confirming closes the sheet and raises the uploading flag at once; the link and the second
  // notice follow when the scheduler runs.
  EXPECT_EQ(window->panel().get(), std::nullopt);
  EXPECT_TRUE(exports().uploadingGist().get());
  EXPECT_EQ(window->notice().get(), "Uploading to Gist…");
  scheduler.runUntilIdle();
  EXPECT_EQ(window->notice().get(), "Copied Gist preview link");
  EXPECT_FALSE(exports().uploadingGist().get());
  ASSERT_EQ(clipboard->written.size(), 1U);
  EXPECT_EQ(clipboard->written[0].data,
            (std::vector<std::pair<std::string, std::string>>{
                {"text/plain", "https://gistpreview.github.io/?0abc"}}));
  // One message, and no inspector state for a gist.
  EXPECT_EQ(stub.recorded("page"), "<h1>Trip</h1><p>A-r</p>");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->inspector, std::nullopt);
}

TEST_F(GistUpload, AFailedUploadLeavesTheClipboardAloneAndAllowsAnother) {
  GistStub stub("echo 'HTTP 422: Validation Failed' >&2\nexit 1\n");
  exports().setEnvironment([&] { return stub.environment(); });
  exports().export_(ExportKind::gist);
  exports().confirmGistSheet();
  // A second upload while the first runs is refused.
  exports().uploadGist(ChatExport::snapshot(*window, false));
  // The refusal replaces the notice but does not disturb the running upload, whose own failure is
  // the next notice.
  EXPECT_EQ(window->notice().get(), "A Gist upload is in progress");
  scheduler.runUntilIdle();
  EXPECT_EQ(window->notice().get(), "Gist upload failed. HTTP 422: Validation Failed");
  // The flag has to fall after a failure too, or every later upload would be refused as still in
  // progress.
  EXPECT_FALSE(exports().uploadingGist().get());
  EXPECT_TRUE(clipboard->written.empty());
  exports().export_(ExportKind::gist);
  EXPECT_EQ(window->panel().get(), std::optional<std::string>("shareGist"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
