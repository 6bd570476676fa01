#pragma once

// The files an agent names for a send, read into the portable form the socket carries.
//
// Invariants kept here (`readAgentFile`):
// - A named path is opened exactly once, read-only, non-blocking and close-on-exec, and every
//   check (regular file, size) is made with fstat on that same descriptor, so a FIFO, a device or
//   a path swapped between a check and the read can neither block the server nor be read.
// - No more than the limit plus one byte is ever read, whatever the file's size.

#include "QuorlCore/Archive/PortableFile.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The bytes of a regular file, at most `limit` + 1 of them; none for anything that is not a
// regular file or cannot be opened or read.
std::optional<std::string> readAgentFile(const std::filesystem::path& path, std::size_t limit);

// The file at `path` as an attachment: a picture, or a text, PDF or audio file. None when it is
// not a regular file, is empty, or is neither a picture nor valid UTF-8 text. Throws "<name>
// exceeds the 2 MB limit" (20 MB for PDF and audio), the socket's limit for a picture over
// `limit` bytes (what is left of the send's budget) and, for an audio file of another format,
// "Audio must be wav, mp3, …".
std::optional<PortableFile> agentAttachment(const std::filesystem::path& path, std::size_t limit);

} // namespace quorl
