#pragma once

// Sets of entry indices keyed by something of each entry (its name, its seen-path key), for
// packages of up to 20,000 entries within the unpack's memory bound.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace nkupdate::archive {

// One flat table, open addressing with linear probing, the keys never copied: 4 bytes a slot and
// at least twice as many slots as indices. std::unordered_set takes a node of 32 bytes and a
// bucket of 8 per index, about six times as much. `Hash` hashes the key of an index, `Same` tells
// whether two indices have the same key.
template <class Hash, class Same>
class IndexSet {
 public:
  IndexSet(std::size_t expected, Hash hash, Same same)
      : hash_(std::move(hash)), same_(std::move(same)) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(2 * expected, 16)), kEmpty);
  }

  // Adds `index`, unless an index of the same key is there: then returns that one.
  std::optional<std::uint32_t> insert(std::uint32_t index) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t at = hash_(index) & (slots_.size() - 1);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == kEmpty) {
        slots_[at] = index;
        ++size_;
        return std::nullopt;
      }
      if (same_(slots_[at], index)) return slots_[at];
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (std::uint32_t index : old) {
      if (index == kEmpty) continue;
      std::size_t at = hash_(index) & (slots_.size() - 1);
      while (slots_[at] != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = index;
    }
  }

  Hash hash_;
  Same same_;
  std::vector<std::uint32_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace nkupdate::archive
