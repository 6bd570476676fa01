#pragma once

// A window's exports: the Markdown file, the HTML page and the gist, each from a snapshot of the
// window (`ChatExport`) taken when the command runs.
//
// Invariants kept here:
// - Nothing here writes to the library. Rendering runs off the main queue on a read-only
//   connection of its own whenever the library is a file; only a library held in memory is read
//   on the main queue, through the store's connection.
// - A file is written whole or not at all, private (0600); a rendering that fails writes nothing.
// - `uploadingGist` is true from the start of an upload until its outcome is on the notice line,
//   and a second upload is refused meanwhile; saving files is never held back by it.
// - Work handed off the main queue gets copies (messages, connections, labels, page text); the
//   snapshot itself is touched only on the main queue.
// - The gist sheet's snapshot is held only while the window's panel is the gist sheet.

#include "Quorl/Workspace/ExternalEditor.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
class ChatExport;
class Library;
struct Preferences;

// The three commands that export.
enum class ExportKind { markdown, html, gist };

// What an HTML transcript page is built from, gathered on the main queue.
struct TranscriptPageInputs {
  std::string title;
  std::vector<Message> messages;
  std::optional<std::string> selected;
  std::vector<std::string> path;
  std::map<std::string, std::string> modelLabels;
  std::string stylesheet;
  // Whether the window's inspector is open; none for a gist.
  std::optional<bool> inspector;
};

class ChatExports {
 public:
  static constexpr std::string_view noMessages = "No messages to export";
  static constexpr std::string_view uploadInProgress = "A Gist upload is in progress";

  // Writes one page off the main queue, piece by piece into the sink, with a connection for the
  // pictures; may throw. A saved page goes straight to its file, so no page is held whole.
  using PageJob = std::function<void(Library& library, const Paths::FileSink& write)>;
  // Prepares the job of one page on the main queue, from the inputs gathered there.
  using PageBuilder = std::function<PageJob(TranscriptPageInputs inputs)>;
  // The page's stylesheet for the preferences and the models' icon names; on the main queue.
  using PageStyle =
      std::function<std::string(const Preferences& preferences, const std::set<std::string>&)>;
  // The environment the gist tool is looked up in and started from.
  using EnvironmentSource = std::function<Environment()>;

  ChatExports(Workspace& frame, WorkspaceStore& store);
  ~ChatExports();
  ChatExports(const ChatExports&) = delete;
  ChatExports& operator=(const ChatExports&) = delete;

  // Installed by the composition root: who builds pages and their stylesheets.
  void setPageBuilder(PageBuilder builder) { pageBuilder_ = std::move(builder); }
  void setPageStyle(PageStyle style) { pageStyle_ = std::move(style); }
  void setEnvironment(EnvironmentSource source) { environment_ = std::move(source); }

  const Observable<bool>& uploadingGist() const { return uploadingGist_; }
  // The snapshot the gist sheet shows, while the window's panel is the sheet.
  const std::shared_ptr<ChatExport>& gistExport() const { return gistExport_; }

  // The commands "markdown", "html" and "gist": the snapshot, then the save panel with the
  // options or the gist sheet. Refusals go to the notice line.
  void export_(ExportKind kind);
  // Renders the snapshot's messages and writes them to `to`; the outcome goes to the notice line.
  void saveExport(const std::shared_ptr<ChatExport>& chatExport, std::filesystem::path to,
                  bool markdown);
  // Builds the snapshot's HTML page and hands it, or the error, to `done` on the main queue.
  using PageDone = std::function<void(std::string page, std::exception_ptr error)>;
  void transcriptHTML(const std::shared_ptr<ChatExport>& chatExport, bool gist, PageDone done);
  // Publishes the snapshot's page as a gist and copies its preview link.
  void uploadGist(const std::shared_ptr<ChatExport>& chatExport);
  // The sheet's two buttons.
  void cancelGistSheet();
  void confirmGistSheet();

 private:
  using Job = std::function<std::string(Library&)>;
  using Done = std::function<void(std::string text, std::exception_ptr error)>;
  // The page job of the snapshot, from the inputs gathered here; throws when there is none.
  PageJob pageJob(const std::shared_ptr<ChatExport>& chatExport, bool gist);
  // Runs `job` on a read-only connection off the main queue when the library is a file, else on
  // the main queue with the store's connection; `done` runs on the main queue while the window
  // lives.
  void render(Job job, Done done);
  // Writes what `write` produces to `to`, whole or not at all, and puts the outcome on the notice
  // line. Off the main queue, the pieces go to the file as they come.
  void writeFile(PageJob write, std::filesystem::path to);
  // Runs `work` off the main queue; `done` gets its result on the main queue while the window
  // lives.
  void offMain(std::function<std::string()> work, Done done);
  void finishUpload(const std::string& link, std::exception_ptr error);

  Workspace& frame_;
  WorkspaceStore& store_;
  PageBuilder pageBuilder_;
  PageStyle pageStyle_;
  EnvironmentSource environment_;
  Observable<bool> uploadingGist_{false};
  std::shared_ptr<ChatExport> gistExport_;
  ScopedConnection panelWatch_;
};

} // namespace quorl
