/*
 * Takes a window's chat out to a Markdown file, an HTML file or a gist and puts the outcome on the
 * notice line. Each export starts from a ChatExport snapshot, gathers what the work needs on the
 * main queue, and passes through offMain, which brings the result back only while the window
 * lives. Both kinds of page come from pageJob: a saved one goes through writeFile, while a gist's
 * is collected into one text by render before Gist::create gets it. uploadingGist_ spans that
 * rendering and the publishing, and finishUpload clears it on success and failure alike.
 */
#include "Quorl/Workspace/ChatExports.hpp"

#include "Quorl/Workspace/ChatExport.hpp"
#include "Quorl/Workspace/Gist.hpp"
#include "Quorl/Workspace/Panel.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"
#include "QuorlCore/Rendering/MarkdownTranscript.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <utility>

namespace quorl {

namespace {

// Has to equal the id Panel gives its ShareGist panel; otherwise the watcher below would drop the
// snapshot as soon as the sheet opened.
const std::string kShareGistPanel = "shareGist";

} // namespace

ChatExports::ChatExports(Workspace& frame, WorkspaceStore& store)
    : frame_(frame), store_(store), environment_(&EditorDesktop::processEnvironment) {
  // The sheet holds its snapshot only while it is shown.
  panelWatch_ = frame_.panel().changed.connect([this](const std::optional<std::string>& panel) {
    // No panel at all also compares unequal, so closing the sheet releases the snapshot just as
    // switching to another panel does.
    if (panel != kShareGistPanel) gistExport_.reset();
  });
}

ChatExports::~ChatExports() = default;

void ChatExports::export_(ExportKind kind) {
  const bool markdown = kind == ExportKind::markdown;
  std::shared_ptr<ChatExport> chatExport = ChatExport::snapshot(frame_, markdown);
  // Tests the whole tree, not the current scope. A scope that yields no messages can still get
  // past this, and pageJob refuses it for pages.
  if (chatExport->tree().empty()) {
    frame_.showNotice(std::string(noMessages));
    return;
  }
  if (kind == ExportKind::gist) {
    if (uploadingGist_.get()) {
      frame_.showNotice(std::string(uploadInProgress));
      return;
    }
    // Stored before the panel changes, so that whoever reacts to the new panel already finds the
    // snapshot.
    gistExport_ = chatExport;
    frame_.setPanel(Panel{Panel::ShareGist{std::move(chatExport)}}.id());
    return;
  }
  const std::shared_ptr<FilePanels> panels = frame_.hooks().filePanels.lock();
  if (!panels) return;
  const std::string name = ChatExport::suggestedName(chatExport->title(), markdown);
  // The panel's options work on this same snapshot, so its scope and chosen replies are read only
  // afterwards, in saveExport.
  const std::optional<std::filesystem::path> destination =
      panels->chooseExportDestination(markdown ? "md" : "html", name, *chatExport, markdown);
  if (!destination) return;
  saveExport(chatExport, *destination, markdown);
}

void ChatExports::saveExport(const std::shared_ptr<ChatExport>& chatExport,
                             std::filesystem::path to, bool markdown) {
  if (!markdown) {
    PageJob page;
    // Preparing the page can throw, for instance when the scope holds no messages. The notice then
    // replaces the write and the destination is not touched.
    try {
      page = pageJob(chatExport, false);
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
      return;
    }
    writeFile(std::move(page), std::move(to));
    return;
  }
  // The messages and connections are copied into the job here, on the main queue. The library
  // comes in as an argument, because writeFile decides which connection the job reads pictures
  // through.
  writeFile(
      [messages = chatExport->messages(),
       connections = store_.connections().get()](Library& library, const Paths::FileSink& write) {
        write(MarkdownTranscript::render(
            messages, connections, [&library](const std::string& picture) {
              return std::optional<std::string>(AttachmentStore(library).exportImageURL(picture));
            }));
      },
      std::move(to));
}

ChatExports::PageJob ChatExports::pageJob(const std::shared_ptr<ChatExport>& chatExport,
                                          bool gist) {
  TranscriptPageInputs inputs;
  inputs.title = chatExport->title();
  inputs.messages = chatExport->messages();
  if (chatExport->selected()) inputs.selected = chatExport->selected()->id;
  for (const Message& message : chatExport->path()) inputs.path.push_back(message.id);
  std::vector<std::string> models;
  std::set<std::string> icons;
  // Only replies add labels and icons, so models used elsewhere in the tree but not in this scope
  // do not reach the page.
  for (const Message& message : inputs.messages) {
    if (message.role != Role::assistant) continue;
    models.push_back(message.model);
    if (auto icon = ModelID::iconName(message.model)) icons.insert(std::move(*icon));
  }
  inputs.modelLabels = store_.modelLabels(models);
  if (pageStyle_) inputs.stylesheet = pageStyle_(store_.prefs().get(), icons);
  if (!gist) inputs.inspector = frame_.inspector().get();
  // Checked before the builder, so an empty scope is reported as such in either case. An exchange
  // without a prompt gets here with no messages although the tree has some.
  if (inputs.messages.empty()) throw AppError(std::string(noMessages));
  if (!pageBuilder_) throw AppError("Couldn’t build the HTML page");
  return pageBuilder_(std::move(inputs));
}

// `done` is called even when the page cannot be prepared, and then before this method returns.
// uploadGist depends on that call to clear its flag.
void ChatExports::transcriptHTML(const std::shared_ptr<ChatExport>& chatExport, bool gist,
                                 PageDone done) {
  PageJob page;
  try {
    page = pageJob(chatExport, gist);
  } catch (...) {
    done({}, std::current_exception());
    return;
  }
  render(
      [page = std::move(page)](Library& library) {
        // Gist::create takes the page as one text, so the pieces are joined here instead of going
        // to a file.
        std::string text;
        page(library, [&text](std::string_view piece) { text.append(piece); });
        return text;
      },
      std::move(done));
}

void ChatExports::uploadGist(const std::shared_ptr<ChatExport>& chatExport) {
  if (uploadingGist_.get()) {
    frame_.showNotice(std::string(uploadInProgress));
    return;
  }
  // Set before the rendering starts, because an early failure runs finishUpload inside the
  // transcriptHTML call; setting it afterwards would leave it true for good.
  uploadingGist_.set(true);
  frame_.showNotice("Uploading to Gist…");
  transcriptHTML(chatExport, true, [this](std::string page, std::exception_ptr error) {
    if (error) {
      finishUpload({}, error);
      return;
    }
    // The environment is read here on the main queue, and the background work gets the resulting
    // copy, not the source.
    offMain([page = std::move(page),
             environment = environment_()] { return Gist::create(page, environment); },
            [this](std::string link, std::exception_ptr failure) { finishUpload(link, failure); });
  });
}

void ChatExports::finishUpload(const std::string& link, std::exception_ptr error) {
  if (error) {
    frame_.showNotice(errorText(error));
  } else {
    const std::shared_ptr<Clipboard>& clipboard = frame_.hooks().clipboard;
    // False both when there is no clipboard and when the write is refused; either way the notice
    // shows the link itself.
    const bool copied =
        clipboard &&
        clipboard->write({Clipboard::Item{{{std::string(Clipboard::textType), link}}}});
    // The gist exists either way; without the clipboard the link is still worth reading.
    frame_.showNotice(copied ? "Copied Gist preview link"
                             : "Couldn’t copy the Gist preview link: " + link);
  }
  uploadingGist_.set(false);
}

void ChatExports::cancelGistSheet() {
  frame_.setPanel(std::nullopt);
}

void ChatExports::confirmGistSheet() {
  // Keeps its own reference, since closing the panel makes the watcher reset gistExport_. Without
  // it there would be nothing left to upload.
  const std::shared_ptr<ChatExport> chatExport = gistExport_;
  frame_.setPanel(std::nullopt);
  if (chatExport) uploadGist(chatExport);
}

void ChatExports::render(Job job, Done done) {
  Library& library = store_.library();
  // A library without a path cannot be opened a second time by path, so the job runs at once on
  // the store's connection and `done` is called before render returns.
  if (!library.path()) {
    std::string text;
    std::exception_ptr error;
    try {
      text = job(library);
    } catch (...) {
      error = std::current_exception();
    }
    done(std::move(text), error);
    return;
  }
  offMain(
      [path = *library.path(), job = std::move(job)] {
        // Its own reader, released when the rendering ends; the writer stays free.
        const std::unique_ptr<Library> reader = Library::openReadOnly(path);
        return job(*reader);
      },
      std::move(done));
}

void ChatExports::writeFile(PageJob write, std::filesystem::path to) {
  // Taken before `to` is moved into the background work, as both the writing and the final notice
  // need the name.
  const std::string shownName = to.filename().string();
  Done finished = [this, shownName](std::string, std::exception_ptr failure) {
    frame_.showNotice(failure ? errorText(failure) : "Saved " + shownName);
  };
  const std::optional<std::filesystem::path>& file = store_.library().path();
  if (file) {
    offMain(
        [path = *file, write = std::move(write), to = std::move(to), shownName] {
          // Its own reader, released when the writing ends; the writer stays free.
          const std::unique_ptr<Library> reader = Library::openReadOnly(path);
          Paths::replaceFile(to, shownName,
                             [&](const Paths::FileSink& sink) { write(*reader, sink); });
          // Done expects a text, but `finished` ignores it and looks only at the error.
          return std::string();
        },
        std::move(finished));
    return;
  }
  // A library in memory is read here; only the write leaves the main queue.
  std::string text;
  // All the text is gathered before any file work is queued, so a failed rendering leaves an
  // existing file as it was.
  try {
    write(store_.library(), [&text](std::string_view piece) { text.append(piece); });
  } catch (...) {
    finished({}, std::current_exception());
    return;
  }
  offMain(
      [to = std::move(to), shownName, text = std::move(text)] {
        Paths::replaceFile(to, text, shownName);
        return std::string();
      },
      std::move(finished));
}

void ChatExports::offMain(std::function<std::string()> work, Done done) {
  Scheduler& scheduler = store_.scheduler();
  const std::weak_ptr<Workspace> window = frame_.weak_from_this();
  // The scheduler is captured by reference and has to outlive the queued work.
  scheduler.background([&scheduler, window, work = std::move(work), done = std::move(done)] {
    std::string result;
    std::exception_ptr error;
    // An exception is caught here and carried to the main queue as a value, where `done` turns it
    // into a notice.
    try {
      result = work();
    } catch (...) {
      error = std::current_exception();
    }
    scheduler.post([window, done, result = std::move(result), error] {
      // If the window has closed, only the report is dropped: the work has already run, so a file
      // is saved or a gist created without a notice. Callbacks that capture `this` rely on this
      // check.
      if (window.lock()) done(result, error);
    });
  });
}

} // namespace quorl
