/*
 * Walks a list answer from its root through "_embedded" to the named array and words the errors
 * met on the way. At each level a missing or null value means an empty list, while a value of the
 * wrong type is an error: {"_embedded":{}} gives nothing, {"_embedded":[]} fails.
 */
#include "sdk/services/hal.h"

namespace tess::services {

Error AnswerError(std::string_view what, const Error& cause) {
  return Wrap("Unable to read " + std::string(what) + " from the answer:", cause);
}

Result<std::optional<json::Node>> EmbeddedList(const clients::JsonAnswer& answer, std::string_view key) {
  if (!answer) return std::nullopt;
  const json::Node& root = answer->root();
  if (root.IsNull()) return std::nullopt;
  if (!root.IsObject()) return Fail(AnswerError(key, json::TypeMismatch(root, "map[string]json.RawMessage")));
  auto embedded = root.Find("_embedded");
  if (!embedded || embedded->IsNull()) return std::nullopt;
  if (!embedded->IsObject()) return Fail(AnswerError(key, json::TypeMismatch(*embedded, "map[string]json.RawMessage")));
  auto list = embedded->Find(key);
  if (!list || list->IsNull()) return std::nullopt;
  if (!list->IsArray()) return Fail(AnswerError(key, json::TypeMismatch(*list, "array")));
  return list;
}

}  // namespace tess::services
