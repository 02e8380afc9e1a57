#pragma once
// Export names found by their text. A table of a million names is looked up
// once per name while a library is listed, so the table is one flat array
// of (hash, entry) slots probed in a line: a look-up touches one slot, and
// the name's bytes only when the hashes agree, rather than walking buckets
// and nodes spread over the heap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vv {

class NameLookup {
 public:
  // Room for `count` names without growing.
  void reserve(std::size_t count) {
    if (count > entries_.capacity()) entries_.reserve(count);
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    if (size > slots_.size()) Rehash(size);
  }

  // Adds `name` unless it is there: the first of equal names keeps its
  // value, as a search of the sorted table finds the first. Returns the
  // value the name has.
  std::uint16_t emplace(std::string_view name, std::uint16_t value) {
    if ((entries_.size() + 1) * 2 > slots_.size())
      Rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint32_t hash = Hash(name);
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        entries_.push_back({name, value});
        slot = {hash, static_cast<std::uint32_t>(entries_.size())};
        return value;
      }
      if (slot.hash == hash && entries_[slot.entry - 1].name == name)
        return entries_[slot.entry - 1].value;
    }
  }

  std::optional<std::uint16_t> find(std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t hash = Hash(name);
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0) return std::nullopt;
      if (slot.hash == hash && entries_[slot.entry - 1].name == name)
        return entries_[slot.entry - 1].value;
    }
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // 1 + its place in entries_; 0 for a free slot
  };
  struct Entry {
    std::string_view name;
    std::uint16_t value;
  };

  static std::uint32_t Hash(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  void Rehash(std::size_t size) {
    std::vector<Slot> slots(size);
    for (const Slot& old : slots_) {
      if (old.entry == 0) continue;
      std::size_t at = old.hash & (size - 1);
      while (slots[at].entry != 0) at = (at + 1) & (size - 1);
      slots[at] = old;
    }
    slots_.swap(slots);
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::vector<Entry> entries_;
};

}  // namespace vv
