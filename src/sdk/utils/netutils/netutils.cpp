/*
 * Splits URL text into its parts and decides from the scheme whether an asset or connection may
 * use it. The checks all go through ParseURL, whose lower-case scheme lets SchemeIn compare
 * exactly. A text that does not parse makes a check false, while the functions that return a
 * Result pass the error on.
 */
#include "sdk/utils/netutils/netutils.h"

#include <uriparser/Uri.h>

#include <initializer_list>

namespace tess::netutils {
namespace {

// A component absent from the URI has null ends and becomes "", the same as an empty one.
std::string Range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return "";
  return std::string(r.first, r.afterLast);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Unescape(std::string s) {
  if (s.empty()) return s;
  // Decoding shortens the text in place and returns its new end: "a%20b" shrinks from 5 characters
  // to 3, so the string is cut there.
  const char* end = uriUnescapeInPlaceExA(s.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  s.resize(static_cast<size_t>(end - s.data()));
  return s;
}

bool SchemeIn(std::string_view url, std::initializer_list<std::string_view> schemes) {
  auto parsed = ParseURL(url);
  if (!parsed) return false;
  for (auto s : schemes)
    if (parsed->scheme == s) return true;
  return false;
}

}  // namespace

Result<ParsedURL> ParseURL(std::string_view text) {
  const std::string copy(text);
  auto invalid = [&] { return Fail("parse \"" + copy + "\": invalid URL"); };
  // The parser stops at a NUL; other control characters it refuses itself.
  if (copy.find('\0') != std::string::npos) return invalid();
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(&uri, copy.data(), copy.data() + copy.size(), &error_pos) != URI_SUCCESS) return invalid();
  ParsedURL out;
  out.scheme = Lower(Range(uri.scheme));
  // Tests the pointer, since the copied text cannot tell absent user information from empty.
  out.has_user_info = uri.userInfo.first != nullptr;
  out.user_info = Range(uri.userInfo);
  out.host = Range(uri.hostText);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  out.port = Range(uri.portText);
  std::string path;
  const bool rooted = uri.absolutePath || uri.hostText.first != nullptr;
  bool first = true;
  for (const UriPathSegmentA* seg = uri.pathHead; seg != nullptr; seg = seg->next) {
    if (!first || rooted) path.push_back('/');
    path += Range(seg->text);
    first = false;
  }
  out.path = Unescape(std::move(path));
  // The segments belong to uri, so it is freed after the loop has copied them.
  uriFreeUriMembersA(&uri);
  out.canonical = copy;
  if (!out.scheme.empty()) out.canonical.replace(0, out.scheme.size(), out.scheme);
  return out;
}

bool ValidateExternalFileAssetURL(std::string_view url) { return SchemeIn(url, {"s3", "s3a", "s3n", "http", "https"}); }
bool ValidSQLConnectionString(std::string_view url) {
  return SchemeIn(url, {"db2", "mysql", "sqlserver", "snowflakedsiidriver"});
}
bool ValidHDFSAssetURL(std::string_view url) { return SchemeIn(url, {"hdfs"}); }
bool IsValidURL(std::string_view url) { return ParseURL(url).has_value(); }

Result<ExternalFileAssetURLTokens> GetExternalFileAssetURLTokens(std::string_view url) {
  auto parsed = ParseURL(url);
  if (!parsed) return Fail(parsed.error());
  if (parsed->has_user_info) return Fail("cannot store credentials with the url for ExternalFileAsset");
  return ExternalFileAssetURLTokens{parsed->scheme, parsed->host, parsed->port, parsed->path};
}

}  // namespace tess::netutils
