/*
 * Collects the pieces of a message in a list first and joins them with blank lines afterwards, so
 * the separators are decided in one place and an optional piece that is absent leaves no gap.
 */
#include "QuorlCore/Rendering/MarkdownTranscript.hpp"

#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>

namespace quorl {

namespace MarkdownTranscript {

std::string render(const std::vector<Message>& messages,
                   const std::vector<ChatConnection>& connections, const ImageURL& imageURL) {
  std::string out;
  for (const Message& message : messages) {
    std::vector<std::string> parts;
    parts.push_back("## " + (message.role == Role::user ? std::string("you")
                                                        : modelLabel(connections, message.model)));
    parts.push_back(message.role == Role::assistant ? transcriptContent(message).answer
                                                    : message.text);
    for (const std::string& image : message.info.images.value_or(std::vector<std::string>())) {
      if (const auto url = imageURL(image)) parts.push_back("![Image](" + *url + ")");
    }
    for (const Attachment& file : message.info.files.value_or(std::vector<Attachment>())) {
      parts.push_back("Attached: " + file.name);
    }
    // A missing list and an empty one are treated alike, so the heading does not appear without
    // entries under it.
    if (message.info.sources && !message.info.sources->empty()) {
      // The whole list is one piece with single line breaks inside; pushed one by one, the entries
      // would be parted by blank lines.
      std::string list = "Sources:\n";
      for (std::size_t i = 0; i < message.info.sources->size(); ++i) {
        const Source& source = (*message.info.sources)[i];
        if (i > 0) list += '\n';
        list += "- [" + source.title.value_or(source.host()) + "](" + source.url + ")";
      }
      parts.push_back(std::move(list));
    }
    // Added in front of a message, not after it, so no separator follows the last one.
    if (!out.empty()) out += "\n\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += "\n\n";
      out += parts[i];
    }
  }
  return out;
}

} // namespace MarkdownTranscript

} // namespace quorl
