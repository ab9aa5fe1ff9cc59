#include "sdk/models/model.h"

#include "console/table.h"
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

namespace {

void AppendSchemaRows(console::Table& t, std::string_view label, const std::optional<std::vector<schema::Schema>>& list) {
  if (!list) return;
  bool first = true;
  for (const schema::Schema& s : *list) {
    t.Append({first ? label : std::string_view(), std::string_view(s.Name)});
    first = false;
  }
}

}  // namespace

std::string Model::String() const {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeader({"Model Information"});
  std::string tags;
  for (size_t i = 0; i < Tags.size(); ++i) {
    if (i) tags += ',';
    tags += Tags[i];
  }
  t.Append({std::string_view("Model Name:"), std::string_view(Name)});
  t.Append({std::string_view("Model Type:"), std::string_view(Type)});
  t.Append({std::string_view("Model Tags:"), std::string_view(tags)});
  AppendSchemaRows(t, "Input Schema:", InputSchema);
  AppendSchemaRows(t, "Output Schema:", OutputSchema);
  t.Append({std::string_view("Enable input schema check:"),
            std::string_view(EnableInputSchemaChecking ? "true" : "false")});
  t.Append({std::string_view("Enable output schema check:"),
            std::string_view(EnableOutputSchemaChecking ? "true" : "false")});
  std::string out;
  t.RenderTo(out);
  return out;
}

}  // namespace tess::models
