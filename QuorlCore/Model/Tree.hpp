#pragma once

// A chat's messages as a tree: child lists per parent in the order they were added, reading
// paths through remembered branch choices, runs and sibling groups for the branch strip, and
// revision stamps that let views and caches skip work when nothing they read changed.

#include "QuorlCore/Model/Message.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorl {

// Remembered choices: for a parent id, or "root" for the top level, the child to show.
using RememberedChoices = std::map<std::string, std::string>;

class Tree {
 public:
  // The replies of one model (or one user message) shown together in the branch strip.
  struct SiblingGroup {
    std::vector<std::vector<Message>> runs;
    const Message& first() const { return runs.front().front(); }
    friend bool operator==(const SiblingGroup&, const SiblingGroup&) = default;
  };

  explicit Tree(std::vector<Message> messages = {});

  // Adds messages in order. Every id must be new to the tree; a message whose parent is not in
  // the tree is kept under that parent id.
  void append(std::vector<Message> messages);
  // Replaces the message with the same id in place; ignored when the id is unknown or the parent
  // differs (a message never moves).
  void update(const Message& message);

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // The message at a position, in the order messages were added.
  const Message& operator[](std::size_t position) const {
    const Entry& e = order_[position];
    return lists_[e.list][e.sibling];
  }
  const Message* find(std::string_view id) const;

  class Iterator {
   public:
    using value_type = Message;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Tree* tree, std::size_t position) : tree_(tree), position_(position) {}
    const Message& operator*() const { return (*tree_)[position_]; }
    const Message* operator->() const { return &(*tree_)[position_]; }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++position_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.position_ == b.position_;
    }

   private:
    const Tree* tree_ = nullptr;
    std::size_t position_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // The parent's children in sibling order; with no id, the top-level messages.
  const std::vector<Message>& children(std::optional<std::string_view> parent) const;
  // The way from the top down to the message, the message itself last.
  std::vector<Message> ancestors(const std::optional<std::string>& id) const;
  // The reading path: the message's ancestors, then down by the remembered choices (or the
  // first child) until a message without children.
  std::vector<Message> path(const std::optional<std::string>& through,
                            const RememberedChoices& remembered) const;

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
  struct Entry {
    std::uint32_t list;
    std::uint32_t sibling;
  };
  static constexpr std::uint32_t topLevel = 0;

  std::optional<std::uint32_t> listOf(std::string_view parent) const;
  std::optional<std::size_t> position(std::string_view id) const;
  Message& at(std::size_t position) {
    const Entry& e = order_[position];
    return lists_[e.list][e.sibling];
  }

  // Lets the maps be searched by string_view without building a string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <class V> using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  // lists_[0] holds the top-level messages; every other list is one parent's children.
  std::vector<std::vector<Message>> lists_;
  TextMap<std::uint32_t> listOfParent_;
  std::vector<Entry> order_;
  TextMap<std::size_t> positions_;

  std::string revision_;
  std::string nonLeafRevision_;
  std::string costRevision_;
  std::optional<std::string> lastUpdatedID_;
};

} // namespace quorl
