#include "json/base64.h"

#include <array>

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
