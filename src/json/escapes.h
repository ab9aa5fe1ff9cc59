#pragma once
// Escapes in JSON text: the check of one string's escapes, and what a text's bytes say about
// its backslashes, learned while they arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess::json {

// Whether every escape of a string is one that simdjson's unescaping accepts: from `p`, the
// string's first backslash, to `end`, its closing quote. Reads up to 64 bytes past `end`
// (the reader's padding).
bool ValidEscapes(const char* p, const char* end);

// Where a text's backslashes are, learned 64 bytes at a time while the text is copied in
// and still in cache: which blocks of 64 bytes hold one, and whether every escape of the
// whole text is valid. The reader then goes from one escaped string to the next without
// reading the text between them again, and checks no escape twice. Only a scan that saw
// every byte of the text, in order, is used; any other is ignored.
class EscapeScan {
 public:
  // The vector kernels of this CPU (AVX2 where it has them), or the portable ones, which
  // every CPU runs: tests check both.
  enum class Kernels { kBest, kPortable };
  explicit EscapeScan(Kernels kernels = Kernels::kBest) : portable_(kernels == Kernels::kPortable) {}

  // Appends `bytes` to `text`, which holds the bytes appended before, and scans them.
  void Append(std::string& text, std::string_view bytes);

  // For the reader. Once the text is complete, followed by 64 zero bytes: scans its last
  // blocks; false when this scan does not describe text[0, size).
  bool Finish(const char* text, size_t size);
  // After Finish: whether every escape of the text is valid. False also when unsure (a
  // surrogate pair, checked with its string), so that each string is checked on its own.
  bool EscapesValid() const { return valid_; }
  // After Finish: the first backslash of text[from, size), or null.
  const char* Next(const char* text, size_t size, size_t from) const;

 private:
  // Scans the blocks up to `end` (not included); bytes from `size` on are treated as absent.
  void ScanBlocks(const char* text, size_t end, size_t size);

  std::vector<uint64_t> flags_;  // a bit per block of 64 bytes that holds a backslash
  std::vector<uint32_t> rank_;   // per word of flags_: how many blocks before it hold one
  std::vector<uint64_t> masks_;  // the backslashes of each such block, one bit per byte
  size_t covered_ = 0;           // bytes reported, in order
  size_t scanned_ = 0;           // blocks scanned
  uint64_t carry_ = 0;           // the last scanned block ended on an escaping backslash
  bool valid_ = true;
  bool broken_ = false;  // bytes were reported out of order
  bool portable_;
};

}  // namespace tess::json
