#pragma once

// The drafts this device keeps for each chat and target, and the chat's cursor.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class LocalDrafts {
 public:
  explicit LocalDrafts(Library& library) : library_(library) {}

  // The chat's cursor and target; "That chat is no longer in the library" without a row.
  [[nodiscard]] ChatEditor savedEditor(std::string_view chat);
  [[nodiscard]] std::optional<Draft> draft(std::string_view chat, std::string_view target);
  // No draft deletes the slot's row; any draft, empty or not, is written.
  void storeLocalDraft(const std::optional<Draft>& draft, std::string_view chat,
                       std::string_view target);

 private:
  Library& library_;
};

} // namespace quorl
