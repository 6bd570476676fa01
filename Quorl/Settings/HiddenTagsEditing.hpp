#pragma once

// The hidden-tags field of the settings: one line of names edited as text and applied through a
// save the page passes in. The text is "dirty" when it differs, character by character, from the
// canonical line of the names it was last brought in line with; only a dirty text is saved, and a
// failed save keeps the text, those names and the message until a later success.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class HiddenTagsEditing {
 public:
  // Applies `text`, typed against the names `from`; returns the hidden names as now stored.
  using Save = std::function<std::vector<std::string>(std::string_view text,
                                                      const std::vector<std::string>& from)>;

  HiddenTagsEditing(std::vector<std::string> names, Save save);

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  const std::vector<std::string>& original() const { return original_; }
  // Empty when no error shows.
  const std::string& error() const { return error_; }
  bool dirty() const;

  // Saves a dirty text; on success the text becomes the canonical line of what was stored. A clean
  // text calls nothing. Returns whether the save was called.
  bool commit();
  // The page passes the stored names again: when they differ from those it passed last, they
  // replace a clean text (and clear the error); a dirty text and its names stay.
  void follow(const std::vector<std::string>& names);

 private:
  Save save_;
  std::vector<std::string> original_;
  // The names the page passed last.
  std::vector<std::string> passed_;
  std::string text_;
  std::string error_;
};

} // namespace quorl
