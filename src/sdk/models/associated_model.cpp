#include "sdk/models/associated_model.h"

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

}  // namespace tess::models
