// Associations copied from one snapshot into a new one: the platform takes them back only
// as links to the associated resource.
#include "json/decode.h"
#include "json/writer.h"
#include "sdk/services/service.h"

namespace tess::services {

Status CopyAssociationsForPost(models::DeployableModel& snapshot, std::string_view host) {
  for (auto& association : snapshot.AssociatedModels) {
    std::string id;
    std::optional<Error> error;
    const std::string& text = association.AssociatedModelRaw.text();
    auto doc = json::Document::Parse(text.empty() ? std::string_view("null") : std::string_view(text));
    if (!doc) {
      error = doc.error();
    } else if (const json::Node& root = (*doc)->root(); root.IsObject()) {
      // Only text members count; others are skipped.
      for (const auto& m : root.Members())
        if (m.key == "id" && m.value.IsString()) id = std::string(m.value.Str());
    } else if (!root.IsNull()) {
      error = json::TypeMismatch(root, "map[string]string");
    }
    if (error && id.empty()) return Fail(*error);
    std::string link(host);
    link += association.AssociationType == "DEPLOYABLE_MODEL_ASSOCIATION" ? "/model-manage/api/deployableModels/"
                                                                          : "/model-manage/api/storedModels/";
    link += id;
    std::string quoted;
    json::AppendQuoted(quoted, link);
    association.AssociatedModelRaw = json::RawJson::FromCompact(std::move(quoted));
  }
  return Ok();
}

}  // namespace tess::services
