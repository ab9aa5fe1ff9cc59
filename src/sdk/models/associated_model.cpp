#include "sdk/models/associated_model.h"

#include "console/table.h"
#include "json/decode.h"
#include "sdk/utils/association.h"

namespace tess::models {

void AssociatedModel::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("associationType", AssociationType)
      .Always("associationRole", AssociationRole)
      .Always("associationAssets", AssociationAssets)
      .Always("schedules", Schedules)
      .Always("associatedModel", AssociatedModelRaw);
}

Status AssociatedModel::DecodeJson(const json::Node& n) {
  if (auto s = json::DecodeObject(n,
                                  {{"associationType", AssociationType},
                                   {"associationRole", AssociationRole},
                                   {"associationAssets", AssociationAssets},
                                   {"schedules", Schedules}},
                                  "AssociatedModel");
      !s)
    return s;
  if (!n.IsObject()) return Ok();
  if (const json::Node* inl = n.Find("inlineAssociatedModel"); inl && !inl->IsNull()) {
    auto raw = sdkutils::InlineAssociatedModelToRaw(*inl);
    if (!raw) return Fail(raw.error());
    AssociatedModelRaw = std::move(*raw);
  }
  return Ok();
}

std::string AssociatedModel::String() const {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeader({"Associated Model Information"});
  t.Append({std::string_view("Associated Type:"), std::string_view(AssociationType)});
  t.Append({std::string_view("Associated Role:"), std::string_view(AssociationRole)});
  std::string out;
  t.RenderTo(out);
  return out;
}

}  // namespace tess::models
