#pragma once
// The signed-in user as the platform describes them: name, ID and groups.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::json {
class FieldList;
}  // namespace tess::json

namespace tess::userinfo {

class UserInfo {
 public:
  std::string Name;
  std::string UserID;
  std::vector<std::string> Groups;

  // (true, the group as this record spells it) for the first group equal to groupName
  // when both are lower-cased; (false, "") otherwise.
  std::pair<bool, std::string> GetGroupIfContains(std::string_view groupName) const;

  // The record has no JSON keys of its own: members match the field names in any case.
  // Decoding changes only the fields the object holds.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  Status DecodeJson(const json::Node& n);
  void WriteJson(json::Writer& w) const;
};

}  // namespace tess::userinfo
