#include "sdk/services/hal.h"

namespace tess::services {

Error AnswerError(std::string_view what, const Error& cause) {
  return Wrap("Unable to read " + std::string(what) + " from the answer:", cause);
}

Result<const json::Node*> EmbeddedList(const clients::JsonAnswer& answer, std::string_view key) {
  if (!answer) return nullptr;
  const json::Node& root = answer->root();
  if (root.IsNull()) return nullptr;
  if (!root.IsObject()) return Fail(AnswerError(key, json::TypeMismatch(root, "map[string]json.RawMessage")));
  const json::Node* embedded = root.Find("_embedded");
  if (embedded == nullptr || embedded->IsNull()) return nullptr;
  if (!embedded->IsObject()) return Fail(AnswerError(key, json::TypeMismatch(*embedded, "map[string]json.RawMessage")));
  const json::Node* list = embedded->Find(key);
  if (list == nullptr || list->IsNull()) return nullptr;
  if (!list->IsArray()) return Fail(AnswerError(key, json::TypeMismatch(*list, "array")));
  return list;
}

}  // namespace tess::services
