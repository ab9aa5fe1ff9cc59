#include "json/escapes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace tess::json {
namespace {

// Hex digit values by byte; -1 for anything else. Source code in a listing has a \u escape
// every few dozen bytes.
constexpr auto kHexDigits = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// The code unit of the four hex digits at p, or -1 (any digit's -1 makes the whole negative).
int32_t Hex4(const char* p) {
  auto d = [p](int k) { return static_cast<int32_t>(kHexDigits[static_cast<uint8_t>(p[k])]); };
  const int32_t a = d(0), b = d(1), c = d(2), e = d(3);
  if ((a | b | c | e) < 0) return -1;
  return a << 12 | b << 8 | c << 4 | e;
}

// What escape checking needs to know of the 64 bytes at a position, one bit per byte. The
// input's padding makes reading past its end safe.
struct EscapeBits {
  uint64_t backslash = 0;
  uint64_t simple = 0;  // may follow a backslash in a two-character escape: " \ / b f n r t
  uint64_t u = 0;
};

EscapeBits ClassifyForEscapes(const char* p) {
  EscapeBits bits;
#ifdef __SSE2__
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i backslash = is('\\');
    const __m128i simple = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), backslash), _mm_or_si128(is('/'), is('b'))),
                                        _mm_or_si128(_mm_or_si128(is('f'), is('n')), _mm_or_si128(is('r'), is('t'))));
    auto mask = [k](__m128i m) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
    };
    bits.backslash |= mask(backslash);
    bits.simple |= mask(simple);
    bits.u |= mask(is('u'));
  }
#else
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    const uint64_t bit = uint64_t{1} << k;
    if (c == '\\') bits.backslash |= bit;
    if (c == 'u') bits.u |= bit;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't')
      bits.simple |= bit;
  }
#endif
  return bits;
}

// The characters escaped by the backslashes of a block: a backslash escapes the next
// character unless it is escaped itself. `carry` says whether the last block ended on an
// escaping backslash, and is set for the next one (simdjson's own branch-free method).
uint64_t EscapedBits(uint64_t backslash, uint64_t& carry) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  backslash &= ~carry;
  const uint64_t follows_escape = (backslash << 1) | carry;
  const uint64_t odd_starts = backslash & ~kEven & ~follows_escape;
  uint64_t even_starts;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_starts) ? 1 : 0;
  return (kEven ^ (even_starts << 1)) & follows_escape;
}

enum class BlockEscapes { kValid, kInvalid, kSurrogate };

// Whether the characters `escaped` in the block at `block`, of the classes `bits`, are all
// allowed after a backslash, a \u with four hex digits; a surrogate is left to the caller.
BlockEscapes CheckEscaped(const char* block, uint64_t escaped, const EscapeBits& bits) {
  if ((escaped & ~(bits.simple | bits.u)) != 0) return BlockEscapes::kInvalid;
  for (uint64_t us = escaped & bits.u; us != 0; us &= us - 1) {
    const char* at = block + std::countr_zero(us) - 1;  // the backslash
    const int32_t unit = Hex4(at + 2);
    if (unit < 0) return BlockEscapes::kInvalid;
    if (unit >= 0xd800 && unit <= 0xdfff) return BlockEscapes::kSurrogate;
  }
  return BlockEscapes::kValid;
}

// The length of the escape at p (a backslash) when simdjson's unescaping accepts it, else 0:
// one of \" \\ \/ \b \f \n \r \t, or \u with four hex digits that is not a surrogate, or a
// high surrogate followed at once by an escaped low one. `left` bytes remain before the
// closing quote.
size_t EscapeLength(const char* p, ptrdiff_t left) {
  if (left < 2) return 0;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return 2;
    case 'u': break;
    default: return 0;
  }
  if (left < 6) return 0;
  const int32_t unit = Hex4(p + 2);
  if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return 0;
  if (unit < 0xd800 || unit >= 0xdc00) return 6;
  if (left < 12 || p[6] != '\\' || p[7] != 'u') return 0;
  const int32_t low = Hex4(p + 8);
  return low >= 0xdc00 && low <= 0xdfff ? 12 : 0;
}

// Whether every escape from `p` (a backslash) to `end` (the closing quote) is valid, one
// escape after the other. The reference for ValidEscapes, and what it falls back to around
// surrogates.
bool ValidEscapesOneByOne(const char* p, const char* end) {
  while (p != nullptr && p < end) {
    const size_t length = EscapeLength(p, end - p);
    if (length == 0) return false;
    p += length;
    p = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(std::max<ptrdiff_t>(end - p, 0))));
  }
  return true;
}

// The backslashes of `blocks` blocks of 64 bytes from p, one bit per byte, into out.
void BackslashMasks(const char* p, size_t blocks, uint64_t* out) {
  for (size_t j = 0; j < blocks; ++j, p += 64) {
#ifdef __SSE2__
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      bits |= static_cast<uint64_t>(mask) << (16 * k);
    }
#else
    uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
      if (p[k] == '\\') bits |= uint64_t{1} << k;
#endif
    out[j] = bits;
  }
}

#ifdef __x86_64__
__attribute__((target("avx2"))) void BackslashMasksAvx2(const char* p, size_t blocks, uint64_t* out) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  for (size_t j = 0; j < blocks; ++j, p += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, backslash)));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, backslash)));
    out[j] = static_cast<uint64_t>(high) << 32 | low;
  }
}

// ClassifyForEscapes with a table lookup per nibble: a byte may follow a backslash when the
// entries of its two nibbles share a bit (high nibble 2, 5, 6, 7 -> bits 1, 2, 4, 8; each
// low nibble holds the bits of the allowed bytes that end in it). `simple` includes 'u' here.
__attribute__((target("avx2"))) EscapeBits ClassifyForEscapesAvx2(const char* p) {
  const __m256i low_bits = _mm256_setr_epi8(0, 0, 13, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1,  //
                                            0, 0, 13, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1);
  const __m256i high_bits = _mm256_setr_epi8(0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  EscapeBits bits;
  for (int h = 0; h < 2; ++h) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h));
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_bits, _mm256_and_si256(v, nibble)),
                                             _mm256_shuffle_epi8(high_bits,
                                                                 _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const auto backslash = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
    const auto other = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
    const auto u = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('u'))));
    bits.backslash |= static_cast<uint64_t>(backslash) << (32 * h);
    bits.simple |= static_cast<uint64_t>(~other) << (32 * h);
    bits.u |= static_cast<uint64_t>(u) << (32 * h);
  }
  return bits;
}
#endif

// The bits set in w: without the popcnt instruction, which the baseline this is built for does
// not have, std::popcount is a library call.
size_t Ones(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<size_t>((w * 0x0101010101010101ull) >> 56);
}

// The kernels for this CPU, picked once.
struct ScanKernels {
  void (*masks)(const char*, size_t, uint64_t*);
  EscapeBits (*classify)(const char*);
};

const ScanKernels kPortable{BackslashMasks, ClassifyForEscapes};

const ScanKernels& BestKernels() {
#ifdef __x86_64__
  static const ScanKernels kernels = __builtin_cpu_supports("avx2")
                                         ? ScanKernels{BackslashMasksAvx2, ClassifyForEscapesAvx2}
                                         : kPortable;
#else
  static const ScanKernels kernels = kPortable;
#endif
  return kernels;
}

}  // namespace

// The same verdict 64 bytes at a time: every escaped character must be one of the simple
// ones or 'u', and only \u escapes are looked at one by one. Source code in a listing has an
// escape every few bytes; unescaping (a copy) waits until a decoder reads the string.
bool ValidEscapes(const char* p, const char* end) {
  uint64_t carry = 0;
  for (const char* block = p; block < end; block += 64) {
    const EscapeBits bits = ClassifyForEscapes(block);
    const ptrdiff_t within = end - block;
    const uint64_t live = within < 64 ? (uint64_t{1} << within) - 1 : ~uint64_t{0};
    uint64_t escaped = EscapedBits(bits.backslash & live, carry);
    // A backslash just before the closing quote (simdjson's first stage already refuses it).
    if (within < 64 && ((escaped >> within) & 1) != 0) return false;
    escaped &= live;
    // A \u less than six bytes before `end` has the closing quote among its digits.
    switch (CheckEscaped(block, escaped, bits)) {
      case BlockEscapes::kValid: break;
      case BlockEscapes::kInvalid: return false;
      // A surrogate pair is one escape of twelve characters: check the string in order.
      case BlockEscapes::kSurrogate: return ValidEscapesOneByOne(p, end);
    }
  }
  return carry == 0;
}

void EscapeScan::Append(std::string& text, std::string_view bytes) {
  const size_t from = text.size();
  text.append(bytes);
  if (broken_ || from != covered_) {
    broken_ = true;
    return;
  }
  covered_ += bytes.size();
  // A block is scanned once the bytes after it arrived too: a \u escape at its end reads
  // four digits on.
  constexpr size_t kAhead = 16;
  if (covered_ >= 64 + kAhead) ScanBlocks(text.data(), (covered_ - kAhead) / 64, covered_);
}

bool EscapeScan::Finish(const char* text, size_t size) {
  if (broken_ || covered_ != size) return false;
  ScanBlocks(text, (size + 63) / 64, size);
  // The text ends on an escaping backslash.
  if (carry_ != 0) valid_ = false;
  return true;
}

void EscapeScan::ScanBlocks(const char* text, size_t end, size_t size) {
  if (end <= scanned_) return;
  if (const size_t words = (end + 63) / 64; flags_.size() < words) {
    flags_.resize(words);
    rank_.resize(words);
  }
  const ScanKernels& kernels = portable_ ? kPortable : BestKernels();
  uint64_t batch[64];
  // A batch is the blocks of one word of flags_ (fewer at the ends).
  for (size_t first = scanned_, count = 0; first < end; first += count) {
    count = std::min<size_t>(64 - first % 64, end - first);
    kernels.masks(text + 64 * first, count, batch);
    if (first % 64 == 0) rank_[first / 64] = static_cast<uint32_t>(masks_.size());
    if (const size_t last = first + count - 1; 64 * last + 64 > size)
      batch[count - 1] &= (uint64_t{1} << (size - 64 * last)) - 1;
    // Most blocks hold no backslash: only those that do are looked at, and the block after
    // each (an escaping backslash at a block's end escapes the next one's first byte).
    uint64_t holding = 0;
    for (size_t j = 0; j < count; ++j) holding |= uint64_t{batch[j] != 0} << j;
    uint64_t todo = holding | holding << 1 | carry_;
    if (count < 64) todo &= (uint64_t{1} << count) - 1;
    for (; todo != 0; todo &= todo - 1) {
      const auto j = static_cast<size_t>(std::countr_zero(todo));
      const size_t k = first + j;
      const uint64_t backslash = batch[j];
      if ((backslash | carry_) == 0) continue;
      if (backslash != 0) {
        flags_[k / 64] |= uint64_t{1} << (k % 64);
        masks_.push_back(backslash);
      }
      if (!valid_) continue;
      // As ValidEscapes does for one string; the runs of backslashes are counted the same
      // way from the start of the text, since a run never spans a string's opening quote.
      // Bytes past the end are zeros, which no escape allows. A surrogate is left to its
      // string's own check, which reads the pair in order.
      const char* block = text + 64 * k;
      valid_ = CheckEscaped(block, EscapedBits(backslash, carry_), kernels.classify(block)) == BlockEscapes::kValid;
    }
  }
  scanned_ = end;
}

const char* EscapeScan::Next(const char* text, size_t size, size_t from) const {
  const size_t blocks = (size + 63) / 64, words = (blocks + 63) / 64;
  for (size_t k = from / 64; k < blocks; ++k) {
    size_t word = k / 64;
    uint64_t flags = flags_[word] & (~uint64_t{0} << (k % 64));
    while (flags == 0) {
      if (++word >= words) return nullptr;
      flags = flags_[word];
    }
    k = 64 * word + static_cast<size_t>(std::countr_zero(flags));
    // The block's own backslashes, kept by the scan: the text itself is not read here.
    const uint64_t before = flags_[word] & ((uint64_t{1} << (k % 64)) - 1);
    uint64_t bits = masks_[rank_[word] + Ones(before)];
    if (from > 64 * k) bits &= ~uint64_t{0} << (from - 64 * k);
    if (bits != 0) return text + 64 * k + std::countr_zero(bits);
  }
  return nullptr;
}

}  // namespace tess::json
