// Signals to the model-life-cycle service.
#include "json/decode.h"
#include "json/writer.h"
#include "sdk/services/service.h"

namespace tess::services {

Result<std::map<std::string, json::Value>> Service::PostSignal(const mlcobjects::Signal& signal) {
  auto body = json::Marshal(signal);
  if (!body) return Fail(Wrap("Unable to serialize the request body:", body.error()));
  static const clients::Headers kJson{{"Content-Type", {"application/json"}}};
  auto answer = client_->PostJSON("/mlc-service/rest/signalResponsive", std::move(*body), kJson);
  if (!answer) return Fail(Wrap("Unable to send the signal:", answer.error()));
  constexpr std::string_view kDecode = "Unable to deserialize the response:";
  // A null document pointer has no root to read, so this test must stay ahead of the dereference
  // below; SchemaInfer, by contrast, returns nullopt for it.
  if (!*answer) return Fail(Wrap(kDecode, Error{"unexpected end of JSON input"}));
  const json::Node& root = (*answer)->root();
  // An array, string, number or boolean at the top level is refused here, with an error that names
  // the map type; null goes on to json::Read just as an object does.
  if (!root.IsObject() && !root.IsNull())
    return Fail(Wrap(kDecode, json::TypeMismatch(root, "map[string]interface {}")));
  std::map<std::string, json::Value> out;
  if (auto st = json::Read(root, out); !st) return Fail(Wrap(kDecode, st.error()));
  return out;
}

}  // namespace tess::services
