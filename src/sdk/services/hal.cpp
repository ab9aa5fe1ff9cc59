#include "sdk/services/hal.h"

namespace tess::services {

Result<const json::Node*> EmbeddedList(const clients::JsonAnswer& answer, std::string_view key) {
  if (!answer) return nullptr;
  const json::Node& root = answer->root();
  if (root.IsNull()) return nullptr;
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "map[string]json.RawMessage"));
  const json::Node* embedded = root.Find("_embedded");
  if (embedded == nullptr || embedded->IsNull()) return nullptr;
  if (!embedded->IsObject()) return Fail(json::TypeMismatch(*embedded, "map[string]json.RawMessage"));
  const json::Node* list = embedded->Find(key);
  if (list == nullptr || list->IsNull()) return nullptr;
  if (!list->IsArray()) return Fail(json::TypeMismatch(*list, "array"));
  return list;
}

}  // namespace tess::services
