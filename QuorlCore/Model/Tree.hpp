#pragma once

// A chat's messages as a tree: child lists per parent in the order they were added, reading
// paths through remembered branch choices, runs and sibling groups for the branch strip, and
// revision stamps that let views and caches skip work when nothing they read changed.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/KeyIndex.hpp"

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorl {

// Remembered choices: for a parent id, or "root" for the top level, the child to show.
using RememberedChoices = std::map<std::string, std::string, std::less<>>;

class Tree {
 public:
  // The replies of one model (or one user message) shown together in the branch strip.
  struct SiblingGroup {
    std::vector<std::vector<Message>> runs;
    const Message& first() const { return runs.front().front(); }
    friend bool operator==(const SiblingGroup&, const SiblingGroup&) = default;
  };

  // A parent's children, read in place.
  class Children {
   public:
    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Message;
      using difference_type = std::ptrdiff_t;
      using reference = const Message&;
      using pointer = const Message*;
      Iterator() = default;
      Iterator(const Tree* tree, const std::uint32_t* at) : tree_(tree), at_(at) {}
      const Message& operator*() const { return tree_->nodes_[*at_]; }
      const Message* operator->() const { return &tree_->nodes_[*at_]; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator old = *this;
        ++at_;
        return old;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

     private:
      const Tree* tree_ = nullptr;
      const std::uint32_t* at_ = nullptr;
    };

    Children(const Tree* tree, const std::vector<std::uint32_t>* positions)
        : tree_(tree), positions_(positions) {}
    std::size_t size() const { return positions_->size(); }
    bool empty() const { return positions_->empty(); }
    const Message& operator[](std::size_t i) const { return tree_->nodes_[(*positions_)[i]]; }
    const Message& front() const { return (*this)[0]; }
    const Message& back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(tree_, positions_->data()); }
    Iterator end() const { return Iterator(tree_, positions_->data() + positions_->size()); }
    // The children as a list of their own.
    std::vector<Message> messages() const { return std::vector<Message>(begin(), end()); }

   private:
    const Tree* tree_;
    const std::vector<std::uint32_t>* positions_;
  };

  // Messages on a path, pointing into the tree. Valid until the tree is next changed.
  using Path = std::vector<const Message*>;

  explicit Tree(std::vector<Message> messages = {});

  // Adds messages in order. Every id must be new to the tree; a message whose parent is not in
  // the tree is kept under that parent id.
  void append(std::vector<Message> messages);
  // Replaces the message with the same id in place; ignored when the id is unknown or the parent
  // differs (a message never moves).
  void update(const Message& message);

  // Positions count messages in the order they were added.
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  const Message& operator[](std::size_t position) const { return nodes_[position]; }
  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }
  const Message* find(std::string_view id) const;
  std::optional<std::size_t> position(std::string_view id) const;

  // The parent's children in sibling order; with no id, the top-level messages.
  Children children(std::optional<std::string_view> parent) const;
  // The way from the top down to the message, the message itself last.
  Path ancestors(std::optional<std::string_view> id) const;
  // The reading path: the message's ancestors, then down by the remembered choices (or the
  // first child) until a message without children.
  Path path(std::optional<std::string_view> through, const RememberedChoices& remembered) const;

  // Whether messages in this order can be stored as one chat: every id once, and every parent
  // among the messages before its child. A message that is its own parent, or whose parent is in
  // another chat or gone, breaks it. The backup writes only chats that pass, and restore takes
  // only those.
  static bool storableOrder(const std::vector<Message>& messages);

  static std::vector<std::vector<Message>> runs(const std::vector<Message>& siblings);
  static std::vector<SiblingGroup> siblingGroups(const std::vector<Message>& siblings);

  // New queued replies to a prompt, one per model and instruction of the recipe. The tree is not
  // changed; the caller appends them with the prompt.
  std::vector<Message> replies(const std::optional<std::string>& to, const Recipe& recipe) const;

  // The recipe that runs a reply again with the very options it ran with, or a prompt's send as
  // stored.
  Recipe repeatRecipe(const Message& message) const;
  // The recipe one reply ran with, reduced for the next send.
  Recipe recipeForReply(const Message& reply) const;
  // The recipe a prompt was sent with, reduced; rebuilt from its replies when it stored none.
  std::optional<Recipe> recipeForPrompt(const Message& prompt) const;

  const std::string& revision() const { return revision_; }
  const std::string& nonLeafRevision() const { return nonLeafRevision_; }
  const std::string& costRevision() const { return costRevision_; }
  const std::optional<std::string>& lastUpdatedID() const { return lastUpdatedID_; }

 private:
  static constexpr std::uint32_t topLevel = 0;

  const std::vector<std::uint32_t>* childPositions(std::string_view parent) const;
  // Walks up from a position, marking what it visits; stops at a missing parent or a cycle.
  void climb(std::optional<std::size_t> from, std::vector<bool>& seen, Path& path) const;

  std::string_view idAt(std::uint32_t position) const { return nodes_[position].id; }
  std::string_view parentOfList(std::uint32_t list) const {
    return *nodes_[lists_[list].front()].parent;
  }

  // The messages in the order they were added; a message's position never changes.
  std::vector<Message> nodes_;
  // lists_[0] holds the top-level positions; every other list one parent's children.
  std::vector<std::vector<std::uint32_t>> lists_;
  KeyIndex listOfParent_;
  KeyIndex positions_;

  std::string revision_;
  std::string nonLeafRevision_;
  std::string costRevision_;
  std::optional<std::string> lastUpdatedID_;
};

} // namespace quorl
