/*
 * Gives the signal types their JSON names and their reading and writing. The types nest: a Signal
 * holds a map of CamundaVariable, and each of those holds a ValueInfo. One ListFields per type
 * serves both directions, so a new member needs a single entry there.
 */
#include "sdk/mlcobjects/signal.h"

#include "json/decode.h"

namespace tess::mlcobjects {

template <class Self>
void ValueInfo::ListFields(Self& r, json::FieldList& f) {
  f.Omit("objectTypeName", r.ObjectTypeName).Omit("serializationDataFormat", r.SerializationDataFormat);
  f.Omit("transient", r.Transient);
}
// The header only declares the template, so both forms are instantiated here; without them the
// inline JsonFields overloads would not link.
template void ValueInfo::ListFields(ValueInfo&, json::FieldList&);
template void ValueInfo::ListFields(const ValueInfo&, json::FieldList&);
Status ValueInfo::DecodeJson(const json::Node& n) { return json::DecodeFields(n, *this, "mlcobjects.ValueInfo"); }
void ValueInfo::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

template <class Self>
void CamundaVariable::ListFields(Self& r, json::FieldList& f) {
  // A variable with a null value and an empty type is still written as {"valueInfo":{}}, because
  // only the first two members can be left out.
  f.Omit("value", r.Value).Omit("type", r.Type).Always("valueInfo", r.ValueInfo);
}
template void CamundaVariable::ListFields(CamundaVariable&, json::FieldList&);
template void CamundaVariable::ListFields(const CamundaVariable&, json::FieldList&);
Status CamundaVariable::DecodeJson(const json::Node& n) {
  return json::DecodeFields(n, *this, "mlcobjects.CamundaVariable");
}
void CamundaVariable::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

template <class Self>
void Signal::ListFields(Self& r, json::FieldList& f) {
  f.Omit("name", r.Name).Omit("executionId", r.ExecutionId).Omit("variables", r.Variables);
  f.Omit("tenantId", r.TenantId).Omit("withoutTenantId", r.WithoutTenantId);
}
template void Signal::ListFields(Signal&, json::FieldList&);
template void Signal::ListFields(const Signal&, json::FieldList&);
Status Signal::DecodeJson(const json::Node& n) { return json::DecodeFields(n, *this, "mlcobjects.Signal"); }
void Signal::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

}  // namespace tess::mlcobjects
