#include <string>

#include "sdk/asset/asset.h"

namespace tess::asset {
namespace {

constexpr std::string_view kMaskedPassword = "xxxxx";

}  // namespace

std::string MaskConnectionURIPassword(std::string_view uri) {
  // The authority follows the first "//" after the scheme; a wrapped form such as
  // "jdbc:mysql://user:pw@host/db" is masked as well.
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  size_t auth_begin = scheme_end + 3;
  size_t auth_end = uri.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = uri.size();
  std::string_view authority = uri.substr(auth_begin, auth_end - auth_begin);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  std::string out;
  out.reserve(uri.size());
  out.append(uri.substr(0, auth_begin + colon + 1));
  out.append(kMaskedPassword);
  out.append(uri.substr(auth_begin + at));
  return out;
}

}  // namespace tess::asset
