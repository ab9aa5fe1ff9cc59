#pragma once
// Small text helpers used across layers, kept once here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

// ASCII letters lowered; every other byte kept.
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view s);
// Equal when ASCII letters are compared without regard to case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The value of a hexadecimal digit, -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Last element of a slash-separated path, trailing slashes ignored: "." for "", "/" for "/".
std::string BaseName(std::string_view path);

// The system's text for an errno value with its first letter lowered when the word is not
// an acronym ("no such file or directory").
std::string ErrnoText(int err);

// Decodes the UTF-8 sequence at s[i]: its length, or 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included); sets cp.
size_t DecodeUtf8(std::string_view s, size_t i, int32_t& cp);

}  // namespace tess
