#include "Quorl/Workspace/FilePreviews.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <exception>
#include <utility>

namespace quorl {

// Outlives nothing: work still in flight when the topic goes reports to nobody.
struct FilePreviews::Alive {
  FilePreviews* owner;
};

namespace {

std::shared_ptr<TemporaryCopy> previewCopyOf(Library& library, const Attachment& file) {
  const std::string bytes =
      library.transaction([&] { return AttachmentStore(library).bytes(file.id); });
  return std::make_shared<TemporaryCopy>(bytes, file.name);
}

} // namespace

FilePreviews::FilePreviews(Workspace& frame, WorkspaceStore& store)
    : frame_(frame), store_(store), alive_(std::make_shared<Alive>(Alive{this})) {
  chat_ = frame_.editor().get().chat.id;
  // Another chat in the window ends its preview: the copy belonged to the chat left.
  editorWatch_ = frame_.editor().changed.connect([this](const ChatEditor& editor) {
    if (editor.chat.id == chat_) return;
    chat_ = editor.chat.id;
    close();
  });
}

FilePreviews::~FilePreviews() = default;

void FilePreviews::preview(Attachment file) {
  if (previewFile_.get() == file) return;
  previewFile_.set(file);
  start(file);
}

void FilePreviews::close() {
  ++generation_;
  previewFile_.set(std::nullopt);
  shown_.set(std::nullopt);
  copy_.reset();
}

void FilePreviews::start(const Attachment& file) {
  const std::uint64_t generation = ++generation_;
  Library& library = store_.library();
  if (!library.path()) {
    // A library without a file has only the main queue's connection.
    try {
      finish(generation, previewCopyOf(library, file), std::nullopt);
    } catch (const std::exception& error) {
      finish(generation, nullptr, std::string(error.what()));
    }
    return;
  }
  Scheduler& scheduler = store_.scheduler();
  std::weak_ptr<Alive> alive = alive_;
  scheduler.background([&scheduler, alive, generation, file, path = *library.path()] {
    std::shared_ptr<TemporaryCopy> copy;
    std::optional<std::string> error;
    try {
      auto reader = Library::openReadOnly(path);
      copy = previewCopyOf(*reader, file);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // An unclaimed copy removes its folder wherever its last owner lets it go.
    scheduler.post([alive, generation, copy = std::move(copy), error = std::move(error)] {
      if (auto owner = alive.lock()) owner->owner->finish(generation, copy, error);
    });
  });
}

void FilePreviews::finish(std::uint64_t generation, std::shared_ptr<TemporaryCopy> copy,
                          std::optional<std::string> error) {
  // A replaced request, a closed preview or another chat: the copy goes with this call.
  if (generation != generation_) return;
  const std::optional<Attachment> file = previewFile_.get();
  if (!file) return;
  if (error) {
    frame_.showNotice(*error);
  } else {
    show(std::move(copy), *file);
  }
  previewFile_.set(std::nullopt);
}

void FilePreviews::show(std::shared_ptr<TemporaryCopy> copy, const Attachment& file) {
  FilePreview next{file, copy->path()};
  // The panel hears of the new copy before the old one goes.
  std::shared_ptr<TemporaryCopy> previous = std::exchange(copy_, std::move(copy));
  shown_.set(std::move(next));
  previous.reset();
}

} // namespace quorl
