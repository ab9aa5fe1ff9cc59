#include "sdk/models/model.h"

#include "json/decode.h"

namespace tess::models {

Result<std::string> Model::GetPlatformInformation() const { return json::Marshal(Platform); }

void Model::JsonFields(json::FieldList& f) const {
  MetaData::JsonFields(f);
  f.Always("type", Type).Always("inputSchema", InputSchema).Always("outputSchema", OutputSchema);
  f.Always("enableInputSchemaChecking", EnableInputSchemaChecking);
  f.Always("enableOutputSchemaChecking", EnableOutputSchemaChecking).Omit("attachments", Attachments);
  f.Omit("platform", Platform).Omit("repositoryInfo", RepoInfo, json::kExact | json::kKeep);
  f.Omit("modelCategory", ModelCategory).Omit("defaultAssociationRole", DefaultAssociationRole);
  f.Omit("frequentlyUsed", FrequentlyUsed);
}

}  // namespace tess::models
