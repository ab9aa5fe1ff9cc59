/*
 * Scans UTF-8 text by byte index for measuring, trimming, upper-casing and recognising numbers.
 * The first three handle bytes below 0x80 directly and pass the rest to DecodeUtf8, whose result
 * of 0 is taken as an invalid byte, so malformed input neither stops a scan nor gets trimmed. The
 * number check looks at ASCII only. The functions share no state and can be called in any order.
 */
#include "console/text.h"

#include <utf8proc.h>

#include <cstdint>

#include "common/strings.h"

namespace tess::console {
namespace {

// Length of an ANSI colour sequence starting at text[i] (which is ESC), or 0.
size_t AnsiLength(std::string_view text, size_t i) {
  size_t j = i + 1;
  if (j >= text.size() || text[j] != '[') return 0;
  ++j;
  while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
  // The length includes ESC and the final letter: ESC "[1;31m" gives 7. A sequence cut off by the
  // end of the text gives 0.
  if (j < text.size() && (text[j] == 'm' || text[j] == 'K')) return j + 1 - i;
  return 0;
}

// Takes a code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes, so callers must
// decode anything from 0x80 up first.
bool IsSpace(int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == 0x1b) {
        size_t n = AnsiLength(text, i);
        // An ESC that starts no colour sequence is skipped alone; the bytes after it are then
        // measured as ordinary text.
        i += n ? n : 1;
        continue;
      }
      width += (b >= 0x20 && b != 0x7f) ? 1 : 0;  // control characters take no cell
      ++i;
      continue;
    }
    int32_t cp = 0;
    size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {
      ++width;  // shown as a replacement character
      ++i;
      continue;
    }
    width += static_cast<size_t>(utf8proc_charwidth(cp));
    i += n;
  }
  return width;
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!IsSpace(b)) break;
      ++begin;
      continue;
    }
    int32_t cp = 0;
    size_t n = DecodeUtf8(text, begin, cp);
    // Invalid bytes count as content and end the trimming.
    if (n == 0 || !IsSpace(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    unsigned char b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!IsSpace(b)) break;
      --end;
      continue;
    }
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    int32_t cp = 0;
    size_t n = DecodeUtf8(text, start, cp);
    // The decoded length must reach exactly to end, otherwise the tail is malformed and stays. For
    // "a" followed by E3 80 80 (U+3000), start goes back to 1, n is 3 and end becomes 1.
    if (n != end - start || !IsSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b));
      ++i;
      continue;
    }
    int32_t cp = 0;
    size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // U+00DF has no simple upper-case mapping; utf8proc maps it to U+1E9E.
    int32_t up = cp == 0xDF ? cp : utf8proc_toupper(cp);
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(up, buf);
    // The mapped character may take a different number of bytes than the original, so len sizes
    // the output while n advances the input.
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    i += n;
  }
  return out;
}

bool IsNumericCell(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  size_t start = i;
  while (i < n && IsDigit(s[i])) ++i;
  size_t run = i - start;
  if (run == 0) return false;
  if (i < n && s[i] == ',') {
    // Commas need a leading group of one to three digits: "1,234" passes, "1234,567" does not.
    if (run > 3) return false;
    while (i < n && s[i] == ',') {
      if (n - i < 4 || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 3])) return false;
      i += 4;
    }
  }
  if (i < n && s[i] == '.') {
    ++i;
    size_t frac = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == frac) return false;
  }
  // Leftover characters reject the text: in "1,2345" the group ends at index 5 of 6.
  return i == n;
}

}  // namespace tess::console
