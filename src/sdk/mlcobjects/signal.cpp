#include "sdk/mlcobjects/signal.h"

#include "json/decode.h"

namespace tess::mlcobjects {

Status ValueInfo::DecodeJson(const json::Node& n) {
  return json::DecodeObject(n,
                            {{"objectTypeName", ObjectTypeName},
                             {"serializationDataFormat", SerializationDataFormat},
                             {"transient", Transient}},
                            "mlcobjects.ValueInfo");
}

void ValueInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("objectTypeName", ObjectTypeName)
      .OmitEmpty("serializationDataFormat", SerializationDataFormat)
      .OmitEmpty("transient", Transient);
}

Status CamundaVariable::DecodeJson(const json::Node& n) {
  return json::DecodeObject(n, {{"value", Value}, {"type", Type}, {"valueInfo", ValueInfo}},
                            "mlcobjects.CamundaVariable");
}

void CamundaVariable::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("value", Value).OmitEmpty("type", Type).Always("valueInfo", ValueInfo);
}

Status Signal::DecodeJson(const json::Node& n) {
  return json::DecodeObject(n,
                            {{"name", Name},
                             {"executionId", ExecutionId},
                             {"variables", Variables},
                             {"tenantId", TenantId},
                             {"withoutTenantId", WithoutTenantId}},
                            "mlcobjects.Signal");
}

void Signal::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("name", Name)
      .OmitEmpty("executionId", ExecutionId)
      .OmitEmpty("variables", Variables)
      .OmitEmpty("tenantId", TenantId)
      .OmitEmpty("withoutTenantId", WithoutTenantId);
}

}  // namespace tess::mlcobjects
