/*
 * ASCII case handling, path and errno text, and a checked wrapper around utf8proc's decoder.
 */
#include "common/strings.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

namespace tess {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // The size test also keeps std::equal from reading past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path of slashes alone has been cut to "/" by now; "a/b//" has become "a/b" and yields "b".
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Two leading capitals mark an acronym, which keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = LowerAscii(text[0]);
  return text;
}

size_t DecodeUtf8(std::string_view s, size_t i, int32_t& cp) {
  if (i >= s.size()) return 0;
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  // On failure cp is left untouched, and a caller must advance by itself, since 0 moves nowhere.
  if (n <= 0) return 0;
  cp = c;
  return static_cast<size_t>(n);
}

}  // namespace tess
