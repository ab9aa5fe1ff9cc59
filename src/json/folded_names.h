#pragma once
// The member names of one object, gathered to find two that differ at most in ASCII letter
// case: decoding such an object in document order and in the byte order of a re-written map
// could fill a field differently, and names matched ignoring case are read in either order.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace tess::json {

// A hash of a name that ignores ASCII letter case: its length, and its first and last eight
// bytes (fewer, overlapping, for a shorter name; never past its end) with bit 5 set in each
// byte, which folds letters to lower case. Names that still meet cost only a whole
// comparison. Usable at compile time, so that tables of known names are built then.
constexpr uint64_t FoldedNameHash(std::string_view k) {
  const size_t n = k.size();
  auto load = [&](size_t at, size_t bytes) {  // little-endian, as the loads of a word
    uint64_t w = 0;
    for (size_t i = 0; i < bytes; ++i) w |= uint64_t{static_cast<unsigned char>(k[at + i])} << (8 * i);
    return w;
  };
  uint64_t head = 0, tail = 0;
  if (std::is_constant_evaluated()) {
    if (n >= 8) {
      head = load(0, 8);
      tail = load(n - 8, 8);
    } else if (n >= 4) {
      head = load(0, 4);
      tail = load(n - 4, 4);
    } else if (n > 0) {
      head = load(0, 1) | load(n / 2, 1) << 8;
      tail = load(n - 1, 1);
    }
  } else {
    const char* p = k.data();
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t h = 0, t = 0;
      std::memcpy(&h, p, 4);
      std::memcpy(&t, p + n - 4, 4);
      head = h;
      tail = t;
    } else if (n > 0) {
      head = static_cast<unsigned char>(p[0]) | uint64_t{static_cast<unsigned char>(p[n / 2])} << 8;
      tail = static_cast<unsigned char>(p[n - 1]);
    }
  }
  constexpr uint64_t kFold = 0x2020202020202020ull;
  const uint64_t h = ((head | kFold) * 0x9E3779B97F4A7C15ull) ^ std::rotl((tail | kFold) * 0xBF58476D1CE4E5B9ull, 31);
  return (h ^ n) * 0x94D049BB133111EBull;
}

// The names seen so far in an open-addressed table by their folded hash; only names with
// equal hashes are compared whole. An object has a few dozen members: the table sits in
// the set itself, its slots a byte each, without an allocation, and moves to the heap, twice
// as large, when it would be more than half full. The names are views: they must outlive the
// set.
class FoldedNames {
 public:
  FoldedNames() { std::memset(slots_small_.data(), 0, sizeof slots_small_); }
  FoldedNames(const FoldedNames&) = delete;
  FoldedNames& operator=(const FoldedNames&) = delete;

  // Adds `name`, whose FoldedNameHash is `hash`; false when a name equal to it up to letter
  // case is in the set already (and then nothing is added).
  bool Insert(std::string_view name, uint64_t hash) {
    if (count_ == kInPlace || !slots_large_.empty()) return InsertLarge(name, hash);
    size_t at = static_cast<size_t>(hash) & (2 * kInPlace - 1);
    for (; slots_small_[at] != 0; at = (at + 1) & (2 * kInPlace - 1))
      if (Same(slots_small_[at] - 1u, name, hash)) return false;
    seen_[count_] = Seen{hash, name.data(), name.size()};
    slots_small_[at] = static_cast<uint8_t>(++count_);
    return true;
  }

 private:
  struct Seen {  // trivial, so that the array is not cleared per object
    uint64_t hash;
    const char* data;
    size_t size;
  };
  static constexpr size_t kInPlace = 64;

  bool Same(size_t k, std::string_view name, uint64_t hash) const {
    const Seen& other = seen_[k];
    return other.hash == hash && EqualFoldAscii(std::string_view(other.data, other.size), name);
  }

  // Past kInPlace names: the names move to the heap, the slots grow to words.
  bool InsertLarge(std::string_view name, uint64_t hash) {
    if (slots_large_.empty() || count_ == capacity_) Grow();
    const size_t mask = slots_large_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    for (; slots_large_[at] != 0; at = (at + 1) & mask)
      if (Same(slots_large_[at] - 1u, name, hash)) return false;
    seen_[count_] = Seen{hash, name.data(), name.size()};
    slots_large_[at] = ++count_;
    return true;
  }

  void Grow() {
    capacity_ *= 2;
    std::vector<Seen> grown(seen_, seen_ + count_);  // `seen_` may be seen_large_ itself
    grown.resize(capacity_);
    seen_large_.swap(grown);
    slots_large_.assign(2 * capacity_, 0u);
    seen_ = seen_large_.data();
    const size_t mask = slots_large_.size() - 1;
    for (uint32_t k = 0; k < count_; ++k) {
      size_t at = static_cast<size_t>(seen_[k].hash) & mask;
      while (slots_large_[at] != 0) at = (at + 1) & mask;
      slots_large_[at] = k + 1;
    }
  }

  // Slots hold 1 + the index of a name in `seen_`, 0 when free.
  std::array<Seen, kInPlace> seen_small_;
  std::array<uint8_t, 2 * kInPlace> slots_small_;
  std::vector<Seen> seen_large_;
  std::vector<uint32_t> slots_large_;
  Seen* seen_ = seen_small_.data();
  size_t capacity_ = kInPlace;
  uint32_t count_ = 0;
};

}  // namespace tess::json
