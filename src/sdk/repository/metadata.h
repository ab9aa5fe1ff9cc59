#pragma once
// Name, description, tags, custom values and expiry shared by assets, models, snapshots
// and deployments. Every member is left out of the JSON when empty.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tess::repository {

struct MetaData {
  std::map<std::string, json::Value> Custom;
  std::vector<std::string> Tags;
  std::string Name;
  std::string Description;
  std::optional<Timestamp> ExpirationDate;

  // Also the first five fields of a record deriving from MetaData.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "MetaData"); }

  friend bool operator==(const MetaData&, const MetaData&) = default;
};

}  // namespace tess::repository
