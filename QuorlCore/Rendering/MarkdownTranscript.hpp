#pragma once

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// Chat messages written as one Markdown document: a heading per message naming its speaker, the
// text, pictures as image links, attached files and cited sources.
namespace MarkdownTranscript {

// What to put between the parentheses of an image link for a picture, or nullopt to leave it out.
// May throw; the render then fails with that error and returns nothing.
using ImageURL = std::function<std::optional<std::string>(const std::string& attachment)>;

std::string render(const std::vector<Message>& messages,
                   const std::vector<ChatConnection>& connections, const ImageURL& imageURL);

} // namespace MarkdownTranscript

} // namespace quorl
