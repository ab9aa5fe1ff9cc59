#include "common/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "common/log.h"
#include "common/strings.h"

namespace tess {
bool Uuid::IsZero() const {
  for (uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

void Uuid::Format(char* out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  // Where each byte's two digits go; the hyphens sit between the groups.
  static constexpr uint8_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  out[8] = out[13] = out[18] = out[23] = '-';
  for (size_t i = 0; i < 16; ++i) {
    out[kAt[i]] = kHex[bytes[i] >> 4];
    out[kAt[i] + 1] = kHex[bytes[i] & 15];
  }
}

std::string Uuid::String() const {
  std::string s(kTextSize, '-');
  Format(s.data());
  return s;
}

Uuid NewRandomUuid() {
  Uuid u;
  if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) {
    FatalLog("unable to read from the random source: " + std::string(ERR_error_string(ERR_get_error(), nullptr)));
  }
  // Only the high bits are replaced and the rest stay random: here 0xab becomes 0x4b, and below
  // 0xff becomes 0xbf.
  u.bytes[6] = (u.bytes[6] & 0x0f) | 0x40;  // version 4
  u.bytes[8] = (u.bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  return u;
}

namespace {

// Hex digit values by byte, -1 for anything else: IDs are parsed for every record of a listing.
constexpr auto kHexValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(HexDigitValue(static_cast<char>(c)));
  return t;
}();

// The 16 bytes whose two digits each start at the given offsets of s; false on a bad digit.
bool HexBytes(std::string_view s, const uint8_t (&at)[16], Uuid& u) {
  int bad = 0;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = kHexValues[static_cast<uint8_t>(s[at[i]])], lo = kHexValues[static_cast<uint8_t>(s[at[i] + 1])];
    bad |= hi | lo;
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return bad >= 0;
}

}  // namespace

Result<Uuid> ParseUuid(std::string_view text) {
  std::string_view s = text;
  if (s.size() == 36 + 9 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  Uuid u;
  if (s.size() == 32) {
    static constexpr uint8_t kPlain[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    if (!HexBytes(s, kPlain, u)) return Fail("invalid UUID format");
    return u;
  }
  if (s.size() != 36) return Fail("invalid UUID length: " + std::to_string(text.size()));
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Fail("invalid UUID format");
  static constexpr uint8_t kGrouped[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  if (!HexBytes(s, kGrouped, u)) return Fail("invalid UUID format");
  return u;
}

}  // namespace tess
