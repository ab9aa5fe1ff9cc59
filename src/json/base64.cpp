#include "json/base64.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESS_BASE64_AVX2 1
#endif

namespace tess::json {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

// One table per position in a group of four: each holds the character's bits already
// shifted into place, so a group is four lookups OR-ed together. Invalid characters set
// a bit above the 24 data bits.
constexpr uint32_t kInvalid = 0x01000000;
constexpr std::array<uint32_t, 256> MakeShifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int8_t d = kDecode[static_cast<size_t>(i)];
    t[static_cast<size_t>(i)] = d < 0 ? kInvalid : static_cast<uint32_t>(d) << shift;
  }
  return t;
}
constexpr auto kD0 = MakeShifted(18);
constexpr auto kD1 = MakeShifted(12);
constexpr auto kD2 = MakeShifted(6);
constexpr auto kD3 = MakeShifted(0);

#ifdef TESS_BASE64_AVX2
// 32 characters into 24 bytes per step (W. Mula and D. Lemire's method), compiled for AVX2
// and used only where the CPU has it. Stops before the first group holding anything but
// alphabet characters and leaves it to the scalar code; returns the characters consumed.
__attribute__((target("avx2"))) size_t DecodeAvx2(const uint8_t* in, size_t len, uint8_t* out) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                          0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                              10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  size_t i = 0;
  // Each step stores 32 bytes of which 24 count: keep 8 bytes of room behind the output.
  for (; i + 44 <= len; i += 32, out += 24) {
    // Embedded files are long and were last read when the whole answer was parsed: ask for
    // the text well ahead, which the processor's own prefetching does not.
    __builtin_prefetch(in + i + 1024);
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(str, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i eq_2f = _mm256_cmpeq_epi8(str, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
    str = _mm256_add_epi8(str, roll);
    const __m256i merged = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    __m256i packed = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
    packed = _mm256_shuffle_epi8(packed, pack_bytes);
    packed = _mm256_permutevar8x32_epi32(packed, pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
  size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (size - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

Result<Bytes> DecodeBase64(std::string_view text) {
  Bytes out;
  auto illegal = [&](size_t pos) { return Fail("illegal base64 data at input byte " + std::to_string(pos)); };
  uint32_t quad[4];
  size_t pos[4];
  size_t n = 0;
  size_t i = 0;
  const size_t len = text.size();
  // Fast path: whole groups of four alphabet characters, written straight into a buffer
  // sized for the whole text (embedded file contents can be megabytes).
  out.resize(len / 4 * 3);
  uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
#ifdef TESS_BASE64_AVX2
  if (HasAvx2()) {
    i = DecodeAvx2(in, len, o);
    o += i / 4 * 3;
  }
#endif
  while (i + 8 <= len) {
    uint32_t v = kD0[in[i]] | kD1[in[i + 1]] | kD2[in[i + 2]] | kD3[in[i + 3]];
    uint32_t w = kD0[in[i + 4]] | kD1[in[i + 5]] | kD2[in[i + 6]] | kD3[in[i + 7]];
    if ((v | w) & kInvalid) break;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o[3] = static_cast<uint8_t>(w >> 16);
    o[4] = static_cast<uint8_t>(w >> 8);
    o[5] = static_cast<uint8_t>(w);
    o += 6;
    i += 8;
  }
  while (i + 4 <= len) {
    uint32_t v = kD0[in[i]] | kD1[in[i + 1]] | kD2[in[i + 2]] | kD3[in[i + 3]];
    if (v & kInvalid) break;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
    i += 4;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  // Slow path: line breaks, padding and errors.
  for (; i < len; ++i) {
    char ch = text[i];
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      // Padding may only complete a group that has two or three characters.
      if (n < 2) return illegal(i);
      size_t want = 4 - n;
      size_t j = i;
      size_t seen = 0;
      while (j < len && seen < want) {
        if (text[j] == '\r' || text[j] == '\n') {
          ++j;
          continue;
        }
        if (text[j] != '=') return illegal(j);
        ++seen;
        ++j;
      }
      if (seen < want) return illegal(len);
      while (j < len && (text[j] == '\r' || text[j] == '\n')) ++j;
      if (j != len) return illegal(j);
      uint32_t v = quad[0] << 18 | quad[1] << 12 | (n > 2 ? quad[2] << 6 : 0);
      out.push_back(static_cast<uint8_t>(v >> 16));
      if (n == 3) out.push_back(static_cast<uint8_t>(v >> 8));
      return out;
    }
    int8_t d = kDecode[static_cast<uint8_t>(ch)];
    if (d < 0) return illegal(i);
    quad[n] = static_cast<uint32_t>(d);
    pos[n] = i;
    if (++n == 4) {
      uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<uint8_t>(v >> 16));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
      n = 0;
    }
  }
  if (n != 0) return illegal(pos[0]);
  return out;
}

}  // namespace tess::json
