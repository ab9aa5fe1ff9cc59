#include "sdk/models/associated_model.h"

#include "console/table.h"
#include "json/decode.h"
#include "sdk/utils/association.h"

namespace tess::models {

namespace {

Status ReadInline(const json::Node& n, json::RawJson& out) {
  auto raw = sdkutils::InlineAssociatedModelToRaw(n);
  if (!raw) return Fail(raw.error());
  out = std::move(*raw);
  return Ok();
}

}  // namespace

void AssociatedModel::JsonFields(json::FieldList& f) const {
  f.Always("associationType", AssociationType).Always("associationRole", AssociationRole);
  f.Always("associationAssets", AssociationAssets).Always("schedules", Schedules);
  f.Always("associatedModel", AssociatedModelRaw, json::kNoRead);
  f.ReadBy<ReadInline>("inlineAssociatedModel", AssociatedModelRaw, json::kExact | json::kKeep);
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
