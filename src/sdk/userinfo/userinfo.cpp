#include "sdk/userinfo/userinfo.h"

#include "json/decode.h"

namespace tess::userinfo {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::pair<bool, std::string> UserInfo::GetGroupIfContains(std::string_view groupName) const {
  const std::string want = Lower(groupName);
  for (const auto& g : Groups)
    if (Lower(g) == want) return {true, g};
  return {false, ""};
}

Status UserInfo::DecodeJson(const json::Node& n) {
  return json::DecodeObject(n, {{"Name", Name}, {"UserID", UserID}, {"Groups", Groups}}, "userinfo.UserInfo");
}

void UserInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("Name", Name).Always("UserID", UserID).Always("Groups", Groups);
}

}  // namespace tess::userinfo
