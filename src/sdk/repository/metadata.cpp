#include "sdk/repository/metadata.h"

#include "json/decode.h"

namespace tess::repository {

void MetaData::WriteFields(json::ObjectWriter& o) const {
  o.OmitEmpty("custom", Custom)
      .OmitEmpty("tags", Tags)
      .OmitEmpty("name", Name)
      .OmitEmpty("description", Description)
      .OmitEmpty("expirationDate", ExpirationDate);
}

void MetaData::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteFields(o);
}

Status MetaData::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  MetaData fresh;
  auto s = json::DecodeObject(n,
                              {json::Field("custom", fresh.Custom), json::Field("tags", fresh.Tags),
                               json::Field("name", fresh.Name), json::Field("description", fresh.Description),
                               json::Field("expirationDate", fresh.ExpirationDate)},
                              "MetaData");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
}

}  // namespace tess::repository
