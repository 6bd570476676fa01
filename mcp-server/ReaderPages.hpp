#pragma once

// The pages of a tool's answer and the per-process cache that serves later pages by cursor.
//
// Invariants kept here (ReaderPages.cpp):
// - A page holds at most `budget` UTF-8 bytes of what `add` and `message` put there; the cursor
//   trailer comes on top. A cut never splits a code point.
// - Every part of one message block carries the same tag and attributes; parts after the first
//   carry part="2", part="3", … and each starts a page.
// - A cursor resumes only a reading whose signature (tool, arguments without cursor, origin chat)
//   equals the call's byte for byte. At most four multi-page readings are kept, oldest dropped
//   first, and all are dropped when the library's "trashRevision" changes.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Library;

// {"type": "text", "text": text}: the one content item every reading returns.
inline JSONObject textContent(std::string text) {
  return {{"type", "text"}, {"text", std::move(text)}};
}

class ReaderPages {
 public:
  static constexpr std::size_t budget = 32000;

  ReaderPages() = default;
  explicit ReaderPages(std::vector<std::string> pages) : pages_(std::move(pages)) {}

  // Appends one entry, separated from the page's last one by an empty line. An entry larger than
  // a page is cut at line ends when it has a label, and each later piece starts with the label
  // and " (continued)".
  void add(std::string_view entry, std::optional<std::string_view> continued = std::nullopt);
  // Appends "<tag attributes>\n" + body + "\n</tag>", split into numbered parts over pages when
  // the body does not fit.
  void message(std::string_view tag, std::string_view attributes, std::string_view body);
  // Closes the open page.
  void finish();

  const std::vector<std::string>& pages() const { return pages_; }
  std::vector<std::string> take() {
    finish();
    return std::move(pages_);
  }
  const std::string& current() const { return current_; }
  bool hasMessage() const { return hasMessage_; }

  // The byte position at most `bytes` into the text that starts no continuation byte.
  static std::size_t cut(std::string_view text, std::int64_t bytes);
  // The byte position `count` code points after `begin`, or before `end`; the text's edge when
  // it has fewer.
  static std::size_t scalarsForward(std::string_view text, std::size_t begin, std::size_t count);
  static std::size_t scalarsBack(std::string_view text, std::size_t end, std::size_t count);

 private:
  std::vector<std::string> pages_;
  std::string current_;
  bool hasMessage_ = false;
};

class PageCache {
 public:
  static constexpr std::size_t capacity = 4;
  static constexpr std::string_view unknownCursor =
      "Unknown cursor for these arguments. Repeat the original call without cursor for a fresh "
      "reading.";

  PageCache() = default;
  // A fixed session text, for tests that compare cursors.
  explicit PageCache(std::string session) : session_(std::move(session)) {}

  // The first page of a new reading; keeps the reading when it has more than one page.
  JSONObject start(std::vector<std::string> pages, std::string signature);
  // The page a cursor names, for a call with the same signature. Throws AppError otherwise.
  JSONObject resume(std::string_view cursor, std::string_view signature) const;
  // Drops every reading when the readable chats may have changed since the last check.
  void checkVisibility(Library& library);

  // A random 32-bit number in base 36, drawn once, when first needed: a server that is only
  // started and asked for its tools never seeds the random generator.
  const std::string& session();
  std::size_t saved() const { return saved_.size(); }

 private:
  struct Reading {
    std::string id;
    std::string signature;
    std::vector<std::string> pages;
    JSONObject page(std::size_t index) const;
  };
  std::vector<Reading> saved_;
  std::string session_;
  std::uint64_t serial_ = 0;
  std::optional<std::string> visibilityRevision_;
};

} // namespace quorl
