#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// Numbers found by a text the caller already holds (a message's id, a list's parent id), so
// no key is copied: a slot keeps the number and part of the key's hash, and the key is read back
// through `keyOf`. The first number inserted for a key stays.
class KeyIndex {
 public:
  template <class KeyOf>
  std::optional<std::uint32_t> find(std::string_view key, const KeyOf& keyOf) const;
  // The number already kept for the key, or `value` now kept for it (second: inserted).
  template <class KeyOf>
  std::pair<std::uint32_t, bool> insert(std::string_view key, std::uint32_t value,
                                        const KeyOf& keyOf);
  template <class KeyOf> void reserve(std::size_t count, const KeyOf& keyOf);

 private:
  // The slot holding the key, or the empty one where it would go; `tag` gets the key's.
  template <class KeyOf>
  std::size_t probe(std::string_view key, std::uint64_t& tag, const KeyOf& keyOf) const;
  // High half: the hash's upper bits; low half: the number plus one. Zero is an empty slot.
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

template <class KeyOf>
inline std::size_t KeyIndex::probe(std::string_view key, std::uint64_t& tag,
                                   const KeyOf& keyOf) const {
  const std::size_t hash = std::hash<std::string_view>{}(key);
  tag = hash >> 32 << 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0 || ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag &&
                      keyOf(static_cast<std::uint32_t>(slot) - 1) == key)) {
      return at;
    }
  }
}

template <class KeyOf>
inline std::optional<std::uint32_t> KeyIndex::find(std::string_view key, const KeyOf& keyOf) const {
  if (slots_.empty()) return std::nullopt;
  std::uint64_t tag = 0;
  const std::uint64_t slot = slots_[probe(key, tag, keyOf)];
  if (slot == 0) return std::nullopt;
  return static_cast<std::uint32_t>(slot) - 1;
}

template <class KeyOf>
inline std::pair<std::uint32_t, bool> KeyIndex::insert(std::string_view key, std::uint32_t value,
                                                       const KeyOf& keyOf) {
  // At most half full, so a probe ends soon at an empty slot.
  if ((count_ + 1) * 2 > slots_.size()) reserve(count_ + 1, keyOf);
  std::uint64_t tag = 0;
  std::uint64_t& slot = slots_[probe(key, tag, keyOf)];
  if (slot != 0) return {static_cast<std::uint32_t>(slot) - 1, false};
  slot = tag | (std::uint64_t{value} + 1);
  ++count_;
  return {value, true};
}

template <class KeyOf> inline void KeyIndex::reserve(std::size_t count, const KeyOf& keyOf) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<std::uint64_t> old = std::exchange(slots_, std::vector<std::uint64_t>(size));
  const std::size_t mask = size - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::size_t hash =
        std::hash<std::string_view>{}(keyOf(static_cast<std::uint32_t>(slot) - 1));
    std::size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

} // namespace quorl
