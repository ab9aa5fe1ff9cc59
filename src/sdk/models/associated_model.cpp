/*
 * Lists the JSON members of a model link, whose linked model is written under one name and read
 * from another.
 */
#include "sdk/models/associated_model.h"

#include "json/decode.h"
#include "sdk/utils/association.h"

namespace tess::models {

namespace {

Status ReadInline(const json::Node& n, json::RawJson& out) {
  auto raw = sdkutils::InlineAssociatedModelToRaw(n);
  if (!raw) return Fail(raw.error());
  // Reached only after a successful conversion, so a failure leaves the previous value in place.
  out = std::move(*raw);
  return Ok();
}

}  // namespace

template <class Self>
void AssociatedModel::ListFields(Self& r, json::FieldList& f) {
  f.Always("associationType", r.AssociationType).Always("associationRole", r.AssociationRole);
  f.Always("associationAssets", r.AssociationAssets).Always("schedules", r.Schedules);
  // Shares its field with the next entry; kNoRead stops an incoming "associatedModel" from
  // overwriting it.
  f.Always("associatedModel", r.AssociatedModelRaw, json::kNoRead);
  f.ReadBy<ReadInline>("inlineAssociatedModel", r.AssociatedModelRaw, json::kExact | json::kKeep);
}
template void AssociatedModel::ListFields(AssociatedModel&, json::FieldList&);
template void AssociatedModel::ListFields(const AssociatedModel&, json::FieldList&);

}  // namespace tess::models
