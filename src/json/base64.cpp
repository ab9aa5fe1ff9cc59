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
  out.reserve(text.size() / 4 * 3);
  auto illegal = [&](size_t pos) { return Fail("illegal base64 data at input byte " + std::to_string(pos)); };
  uint32_t quad[4];
  size_t pos[4];
  size_t n = 0;
  size_t i = 0;
  const size_t len = text.size();
  // Fast path: whole groups of four alphabet characters.
  while (i + 4 <= len) {
    int8_t a = kDecode[static_cast<uint8_t>(text[i])], b = kDecode[static_cast<uint8_t>(text[i + 1])],
           c = kDecode[static_cast<uint8_t>(text[i + 2])], d = kDecode[static_cast<uint8_t>(text[i + 3])];
    if ((a | b | c | d) < 0) break;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
    i += 4;
  }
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
