#pragma once

// Reading a JSON document as the parser meets it, for a decoder that fills its value straight
// from the text rather than through a tree.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorl {

// The events of one JSON document in order, for a reader that decodes straight from the text
// rather than through a tree. Texts are decoded and valid UTF-8; they live only for the call.
// Each returns false to stop the reading.
class JSONEvents {
 public:
  virtual ~JSONEvents() = default;
  virtual bool objectBegin() = 0;
  virtual bool objectEnd() = 0;
  virtual bool arrayBegin() = 0;
  virtual bool arrayEnd() = 0;
  virtual bool key(std::string_view key) = 0;
  virtual bool string(std::string_view text) = 0;
  // The number's text as written; `whole` is its value when the text is an integer within range.
  virtual bool number(std::string_view text, std::optional<std::int64_t> whole) = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool null() = 0;
};

// Feeds the events of one document to `events`, by the rules of `parseJSON`: false when the text
// is not one valid JSON document or a handler stopped; the events up to there have been given.
bool readJSONEvents(std::string_view text, JSONEvents& events);

} // namespace quorl
