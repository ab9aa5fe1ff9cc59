#include "sdk/models/model.h"

#include "console/table.h"
#include "json/decode.h"

namespace tess::models {

using json::Field;

Result<std::string> Model::GetPlatformInformation() const { return json::Marshal(Platform); }

void Model::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteFields(o);
  o.Always("type", Type)
      .Always("inputSchema", InputSchema)
      .Always("outputSchema", OutputSchema)
      .Always("enableInputSchemaChecking", EnableInputSchemaChecking)
      .Always("enableOutputSchemaChecking", EnableOutputSchemaChecking)
      .OmitEmpty("attachments", Attachments)
      .OmitEmpty("platform", Platform)
      .OmitEmpty("repositoryInfo", RepoInfo)
      .OmitEmpty("modelCategory", ModelCategory)
      .OmitEmpty("defaultAssociationRole", DefaultAssociationRole)
      .OmitEmpty("frequentlyUsed", FrequentlyUsed);
}

Status Model::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "Model"));
  Model fresh;
  if (const json::Node* repo = n.Find("repositoryInfo"); repo && !repo->IsNull()) {
    auto r = repository::UnmarshalRepositoryInfo(*repo);
    if (!r) return Fail(r.error());
    fresh.RepoInfo = std::move(*r);
  } else {
    fresh.RepoInfo = std::move(RepoInfo);
  }
  auto s = json::DecodeObject(n,
                              {Field("custom", fresh.Custom), Field("tags", fresh.Tags), Field("name", fresh.Name),
                               Field("description", fresh.Description),
                               Field("expirationDate", fresh.ExpirationDate), Field("type", fresh.Type),
                               Field("inputSchema", fresh.InputSchema), Field("outputSchema", fresh.OutputSchema),
                               Field("enableInputSchemaChecking", fresh.EnableInputSchemaChecking),
                               Field("enableOutputSchemaChecking", fresh.EnableOutputSchemaChecking),
                               Field("attachments", fresh.Attachments), Field("platform", fresh.Platform),
                               Field("modelCategory", fresh.ModelCategory),
                               Field("defaultAssociationRole", fresh.DefaultAssociationRole),
                               Field("frequentlyUsed", fresh.FrequentlyUsed)},
                              "Model");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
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
