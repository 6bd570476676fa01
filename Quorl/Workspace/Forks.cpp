// Forks, links and copies of a window, and saving its pictures and files.

#include "Quorl/Workspace/Forks.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/FileTypes.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"

#include <cctype>
#include <exception>
#include <set>
#include <utility>

namespace quorl {

namespace forks_detail {

// The picture's type as the platform names it, from its header; none when no loader takes it.
std::optional<std::string> pictureType(std::string_view bytes) {
  if (const auto info = Images::inspect(bytes)) return info->type;
  return std::nullopt;
}

// Types not listed get the PNG name, as PNG itself does.
std::string mimeFor(std::string_view type) {
  if (type == Images::jpegType) return "image/jpeg";
  if (type == Images::webpType) return "image/webp";
  if (type == Images::heicType) return "image/heic";
  if (type == Images::heifType) return "image/heif";
  if (type == Images::avifType) return "image/avif";
  if (type == Images::gifType) return "image/gif";
  if (type == Images::tiffType) return "image/tiff";
  return "image/png";
}

// Encodes byte by byte, so a UTF-8 letter becomes several escapes: a blank gives %20, and é (bytes
// C3 A9) gives %C3%A9. Slashes stay as they are, to keep the path's folders apart.
std::string fileURL(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, because a negative char would be invalid for `isalnum` and would index outside
  // `hex`.
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

} // namespace forks_detail

// ---- Forking

void Forks::fork(const std::optional<std::string>& message) {
  // A chat in the trash isn't forked, and no notice is shown.
  if (frame_.isInTrash()) return;
  // Without a message given, the fork starts at the editor's cursor. With neither, the path stays
  // empty and the user is asked to select one.
  const std::optional<std::string> at = message ? message : frame_.editor_.get().cursor;
  std::vector<Message> path;
  if (at) {
    // Copied by value, so the path doesn't depend on the tree's messages while the new chat is
    // opened.
    for (const Message* step : frame_.tree_.get().ancestors(*at)) path.push_back(*step);
  }
  if (path.empty()) {
    frame_.showNotice("Select a message to fork from");
    return;
  }
  try {
    // The path ends at the message forked from, whose recipe the new chat takes over.
    const Message last = path.back();
    forkChat(last, path);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Forks::forkChat(const Message& at, const std::vector<Message>& path) {
  ChatDestination destination{ChatDestination::Fork{.source = frame_.editor_.get().chat.id,
                                                    .title = titleForNewFork(),
                                                    .path = path,
                                                    .recipe = frame_.recipeForTarget(at)}};
  // The notice comes after opening, so a failure here goes to the catch in `fork` and shows its
  // own text instead.
  frame_.opening().openChat(frame_.opening().resolve(destination));
  frame_.showNotice("Forked into a new chat");
}

std::string Forks::titleForNewFork() const {
  const Chat& open = frame_.editor_.get().chat;
  const bool forked = frame_.placeOrDefault(open.id).origin.has_value();
  // Only a chat with an origin loses its suffix; a title that merely ends like a fork's is kept
  // whole. A fork of "Plan" + suffix + " 2" starts again from "Plan", so suffixes don't pile up.
  const std::string base = forked ? withoutForkSuffix(forkTitle(open.title)) : open.title;
  return freeForkTitle(base, *store_.chats().get(), store_.places().get());
}

// Tries the base with the suffix, then numbers from 2, taking the first gap: with the plain
// candidate and " 3" taken, the result ends in " 2". The loop ends because the set of taken titles
// is finite.
std::string Forks::freeForkTitle(std::string_view base, const std::vector<Chat>& chats,
                                 const std::map<std::string, Place>& places) {
  const std::string candidate = std::string(base) + std::string(suffix);
  // Only the titles that could collide are kept: those that start with the candidate.
  std::set<std::string, std::less<>> taken;
  for (const Chat& chat : chats) {
    if (!chat.title.starts_with(candidate)) continue;
    const auto place = places.find(chat.id);
    const bool isFork = place != places.end() && place->second.origin;
    // Forks are compared by their numbered form, so one stored with the suffix twice blocks the
    // number 2.
    taken.insert(isFork ? forkTitle(chat.title) : chat.title);
  }
  if (!taken.contains(candidate)) return candidate;
  for (std::size_t n = 2;; ++n) {
    std::string numbered = candidate + " " + std::to_string(n);
    if (!taken.contains(numbered)) return numbered;
  }
}

// Rewrites repeated suffixes as a number: "Plan" with the suffix three times becomes "Plan" +
// suffix + " 3". With one suffix or none the title comes back unchanged.
std::string Forks::forkTitle(std::string_view stored) {
  std::string_view rest = stored;
  std::size_t count = 0;
  while (rest.ends_with(suffix)) {
    rest.remove_suffix(suffix.size());
    ++count;
  }
  if (count <= 1) return std::string(stored);
  return std::string(rest) + std::string(suffix) + " " + std::to_string(count);
}

// Undoes one suffix with its optional number: "Plan" + suffix + " 12" has two digits after a
// blank, and what stands before them ends in the suffix, so "Plan" is left.
std::string Forks::withoutForkSuffix(std::string_view title) {
  std::string_view rest = title;
  // An optional " n": digits without a leading zero after one blank.
  std::size_t digits = 0;
  while (digits < rest.size() &&
         std::isdigit(static_cast<unsigned char>(rest[rest.size() - 1 - digits]))) {
    ++digits;
  }
  // The length check comes before the indexing: a title made of digits alone has no character in
  // front of them to look at.
  if (digits > 0 && digits + 1 <= rest.size() && rest[rest.size() - 1 - digits] == ' ' &&
      rest[rest.size() - digits] != '0') {
    const std::string_view before = rest.substr(0, rest.size() - 1 - digits);
    // A number without the suffix before it belongs to the title, so "Chapter 2" stays as it is.
    if (before.ends_with(suffix))
      return std::string(before.substr(0, before.size() - suffix.size()));
  }
  if (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
  return std::string(rest);
}

// ---- Copies

void Forks::write(const std::vector<Clipboard::Item>& items) {
  // A missing clipboard and a refused write both throw, so callers reach their success notice, and
  // replace the kept file copies, only after a write that worked.
  const std::shared_ptr<Clipboard>& clipboard = frame_.hooks_.clipboard;
  if (!clipboard || !clipboard->write(items)) {
    throw AppError("Couldn’t copy the attachments to the clipboard");
  }
}

void Forks::copyPublicLink(const std::optional<std::string>& message) {
  std::string link;
  try {
    link = ChatLinks(store_.library()).publicLink(frame_.editor_.get().chat.id, message).string();
    write({Clipboard::Item{.data = {{std::string(Clipboard::textType), link}}}});
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return;
  }
  frame_.showNotice("Copied link");
}

std::string Forks::pictureMimeType(std::string_view bytes) {
  const std::optional<std::string> type = forks_detail::pictureType(bytes);
  return forks_detail::mimeFor(type.value_or(std::string(Images::pngType)));
}

// Builds one clipboard item per picture and per file, pictures first. Failures are thrown to the
// caller; the copies made so far then go with the local vector, and `clipboardCopies_` stays as it
// was.
void Forks::copyAttachments(const std::vector<std::string>& pictures,
                            const std::vector<Attachment>& files, const std::string& caption) {
  AttachmentStore stored(store_.library());
  std::vector<Clipboard::Item> items;
  for (const std::string& picture : pictures) {
    std::string bytes = stored.bytes(picture);
    // Worked out, like the PNG version below, before `bytes` is moved into the item.
    const std::string type = pictureMimeType(bytes);
    Clipboard::Item item;
    // Every reader on this desktop takes PNG; another type goes along as PNG too when it decodes.
    std::optional<std::string> png;
    if (type != "image/png") {
      if (const auto image = Images::load(bytes, false))
        png = Images::encode(*image, Images::Format::png);
    }
    item.data.emplace_back(type, std::move(bytes));
    if (png) item.data.emplace_back("image/png", std::move(*png));
    items.push_back(std::move(item));
  }
  // Made here and kept only once the clipboard took them.
  std::vector<TemporaryCopy> copies;
  for (const Attachment& file : files) {
    // The clipboard carries only a URL for a file, so the bytes are written to a temporary copy
    // that has to outlive this call.
    copies.emplace_back(stored.bytes(file.id), file.name);
    items.push_back(Clipboard::Item{.data = {{std::string(Clipboard::fileURLType),
                                              forks_detail::fileURL(copies.back().path())}}});
  }
  // The caption goes on the first item alone, so it is offered once however many attachments
  // follow. With no items it isn't written at all.
  if (!caption.empty() && !items.empty()) {
    auto& first = items.front().data;
    first.emplace_back(std::string(Clipboard::textType), caption);
    first.emplace_back(std::string(Clipboard::captionType), caption);
  }
  write(items);
  // The files of the copy before are no longer on the clipboard.
  clipboardCopies_ = std::move(copies);
}

void Forks::copyImage(const std::string& picture) {
  try {
    copyAttachments({picture}, {}, "");
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return;
  }
  frame_.showNotice("Copied image");
}

// With attachments, `text` travels as their caption; without them it is the whole copy. Clipboard
// failures are thrown to the caller, unlike in `copyImage`, which shows them as a notice.
void Forks::copyMessages(const std::vector<Message>& messages, const std::string& text) {
  if (messages.empty()) return;
  std::vector<std::string> pictures;
  std::vector<Attachment> files;
  for (const Message& message : messages) {
    if (message.info.images) {
      pictures.insert(pictures.end(), message.info.images->begin(), message.info.images->end());
    }
  }
  for (const Message& message : messages) {
    if (message.info.files) {
      files.insert(files.end(), message.info.files->begin(), message.info.files->end());
    }
  }
  const bool one = messages.size() == 1;
  const std::string several = "Copied " + std::to_string(messages.size()) + " messages";
  if (!pictures.empty() || !files.empty()) {
    copyAttachments(pictures, files, text);
    if (!one) {
      // A single message with pictures alone is reported by its pictures, such as "Copied 3
      // images"; a file or some text makes it "Copied message".
      frame_.showNotice(several);
    } else if (files.empty() && text.empty()) {
      frame_.showNotice(pictures.size() == 1
                            ? "Copied image"
                            : "Copied " + std::to_string(pictures.size()) + " images");
    } else {
      frame_.showNotice("Copied message");
    }
    return;
  }
  if (text.empty()) {
    frame_.showNotice("No message content to copy");
    return;
  }
  // Clearing the old clipboard content also ends the life of the files it offered.
  write({Clipboard::Item{.data = {{std::string(Clipboard::textType), text}}}});
  // Comes after the write, so if that throws, the files still on offer keep their copies.
  clipboardCopies_.clear();
  frame_.showNotice(one ? "Copied message" : several);
}

void Forks::copyMessage(const Message& message) {
  // An assistant's message is copied as the answer taken from its transcript, other roles as their
  // stored text.
  const std::string text =
      message.role == Role::assistant ? std::string(transcriptAnswer(message)) : message.text;
  copyMessages({message}, text);
}

// ---- Saving

void Forks::saveImage(const std::string& picture) {
  // Read before the panel opens, because the picture's type decides the proposed extension. An
  // unrecognised type is offered as PNG.
  std::string bytes = AttachmentStore(store_.library()).bytes(picture);
  const std::optional<std::string> type = forks_detail::pictureType(bytes);
  const std::string extension(
      FileTypes::preferredExtension(type.value_or(std::string(Images::pngType))).value_or("png"));
  const auto panels = frame_.hooks_.filePanels.lock();
  if (!panels) return;
  const auto destination = panels->chooseDestination(extension, "Image." + extension);
  // No destination chosen means nothing is written and no notice appears.
  if (!destination) return;
  Paths::replaceFile(*destination, bytes, "the image");
  frame_.showNotice("Image saved");
}

void Forks::saveAttachment(const std::string& file, const std::string& name) {
  const auto panels = frame_.hooks_.filePanels.lock();
  if (!panels) return;
  const auto destination = panels->chooseDestination(FileTypes::extensionOf(name), name);
  if (!destination) return;
  // Read only once a destination is chosen, since the panel needs just the name here.
  const std::string bytes = AttachmentStore(store_.library()).bytes(file);
  Paths::replaceFile(*destination, bytes, "the file");
  frame_.showNotice("File saved");
}

void Forks::closeLightbox() {
  // Without an open lightbox the focus is left alone.
  if (!frame_.lightbox_.get()) return;
  frame_.lightbox_.set(std::nullopt);
  frame_.bumpFocus();
}

} // namespace quorl
