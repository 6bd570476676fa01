#pragma once

// Moving a window's composer to another message: which message it then answers, whether the
// text on screen stays, what each draft slot holds afterwards and where the chat's stored
// position points. Planned once from the editor and draft before the move, then saved inside the
// caller's library transaction.

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quorl {

class Library;

class DraftMove {
 public:
  // Why the composer moves: retrying `node` with a recipe, going to it to read it, answering it,
  // or editing the prompt it is.
  struct Retry {
    Recipe recipe;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Browse {
    friend bool operator==(const Browse&, const Browse&) = default;
  };
  struct Reply {
    friend bool operator==(const Reply&, const Reply&) = default;
  };
  struct Edit {
    friend bool operator==(const Edit&, const Edit&) = default;
  };
  using Intent = std::variant<Retry, Browse, Reply, Edit>;

  DraftMove(Intent intent, Message to, std::string cursor, const ChatEditor& from, Draft draft,
            bool preservingDraftAim);

  // The editor after the move.
  const ChatEditor& editor() const { return editor_; }
  // The composer keeps the text on screen; otherwise the caller installs the draft `save` yields
  // (after saving the current draft into its old slot).
  bool keepsEditor() const { return keepsEditor_; }

  // For an edit that starts from a composer without text or attachments: the edited prompt as a
  // draft, with the recipe of the draft before the move.
  std::optional<Draft> reopenedEdit() const;

  struct Saved {
    ChatEditor editor;
    // None when the composer keeps its draft.
    std::optional<Draft> draft;
    friend bool operator==(const Saved&, const Saved&) = default;
  };
  // Writes the move inside the caller's transaction; `fallback` supplies the recipe of a draft
  // made from nothing and is asked only then.
  Saved save(Library& library, const std::function<Recipe()>& fallback) const;

  // The message moved to.
  Message node;
  Intent intent;
  // The composer's draft before the move.
  Draft draft;
  // A restored reply draft with work may keep the target it was written for.
  bool preservingDraftAim;

 private:
  ChatEditor editor_;
  bool keepsEditor_ = false;
};

} // namespace quorl
