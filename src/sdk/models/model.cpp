/*
 * Gives a model record its JSON form: one field list, headed by the metadata members it inherits,
 * serves both writing and decoding, and the platform value can be rendered as text.
 */
#include "sdk/models/model.h"

#include "json/decode.h"

namespace tess::models {

Result<std::string> Model::GetPlatformInformation() const { return json::Marshal(Platform); }

template <class Self>
void Model::ListFields(Self& r, json::FieldList& f) {
  MetaData::ListFields(json::AsBase<MetaData>(r), f);
  f.Always("type", r.Type).Always("inputSchema", r.InputSchema).Always("outputSchema", r.OutputSchema);
  f.Always("enableInputSchemaChecking", r.EnableInputSchemaChecking);
  f.Always("enableOutputSchemaChecking", r.EnableOutputSchemaChecking).Omit("attachments", r.Attachments);
  f.Omit("platform", r.Platform).Omit("repositoryInfo", r.RepoInfo, json::kExact | json::kKeep);
  f.Omit("modelCategory", r.ModelCategory).Omit("defaultAssociationRole", r.DefaultAssociationRole);
  f.Omit("frequentlyUsed", r.FrequentlyUsed);
}
// The template body lives in this source file, so these two instantiations are what the header's
// inline JsonFields calls link against from elsewhere.
template void Model::ListFields(Model&, json::FieldList&);
template void Model::ListFields(const Model&, json::FieldList&);

}  // namespace tess::models
