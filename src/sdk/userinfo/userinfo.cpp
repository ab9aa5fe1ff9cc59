/*
 * Finds a user's group without regard to ASCII case and keeps the record's field list in one
 * template, shared by the const and non-const JsonFields.
 */
#include "sdk/userinfo/userinfo.h"

#include "json/decode.h"

namespace tess::userinfo {
namespace {

// Folds A to Z and leaves other bytes alone, so "É" and "é" still differ.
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

template <class Self>
void UserInfo::ListFields(Self& r, json::FieldList& f) {
  f.Always("Name", r.Name).Always("UserID", r.UserID).Always("Groups", r.Groups);
}
// The template's body is in this source file, so both forms that the header's JsonFields call must
// be instantiated here.
template void UserInfo::ListFields(UserInfo&, json::FieldList&);
template void UserInfo::ListFields(const UserInfo&, json::FieldList&);

Status UserInfo::DecodeJson(const json::Node& n) { return json::DecodeFields(n, *this, "userinfo.UserInfo"); }

void UserInfo::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

}  // namespace tess::userinfo
