/*
 * Holds the hidden tags as editable text beside the names that text was based on, and compares the
 * two to decide whether there is anything to save. commit() sends the text out through the save
 * callback, while follow() brings in names that changed elsewhere.
 */
#include "Quorl/Settings/HiddenTagsEditing.hpp"

#include "QuorlCore/Model/ChatTag.hpp"

#include <exception>

namespace quorl {

// Members initialise in declaration order, so `original_` copies the names before `passed_` takes
// them, and `text_` reads an `original_` that is already filled.
HiddenTagsEditing::HiddenTagsEditing(std::vector<std::string> names, Save save)
    : save_(std::move(save)), original_(names), passed_(std::move(names)),
      text_(ChatTag::hiddenList(original_)) {}

bool HiddenTagsEditing::dirty() const {
  return text_ != ChatTag::hiddenList(original_);
}

bool HiddenTagsEditing::commit() {
  if (!dirty()) return false;
  std::vector<std::string> stored;
  try {
    stored = save_(text_, original_);
  } catch (const std::exception& e) {
    error_ = e.what();
    if (error_.empty()) error_ = "The hidden tags couldn’t be saved.";
    return true;
  }
  original_ = std::move(stored);
  text_ = ChatTag::hiddenList(original_);
  error_.clear();
  return true;
}

void HiddenTagsEditing::follow(const std::vector<std::string>& names) {
  if (names == passed_) return;
  // Recorded even while the text is dirty, so passing the same names again doesn't count as a
  // change.
  passed_ = names;
  if (dirty()) return;
  original_ = names;
  text_ = ChatTag::hiddenList(original_);
  error_.clear();
}

} // namespace quorl
