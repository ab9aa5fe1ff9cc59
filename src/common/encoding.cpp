/*
 * Converts bytes to hexadecimal text and undoes URL percent escapes, each in one pass over the
 * input.
 */
#include "common/encoding.h"

#include "common/strings.h"

namespace tess {

std::string LowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool PercentDecode(std::string_view in, bool plus_as_space, std::string& out, size_t* bad) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the input: "%41" has i + 2 = 2 < 3 and gives 4 * 16 + 1 = 65,
      // 'A', while "%4" fails the bound and counts as malformed.
      int hi = i + 2 < in.size() ? HexDigitValue(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? HexDigitValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (bad != nullptr) *bad = i;
        return false;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace tess
