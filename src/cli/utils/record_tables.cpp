/*
 * Renders models and their assets as text and returns it; nothing is printed here. The model and
 * associated-model functions each fill one table and render it to a new string. The asset listing
 * sorts a mixed list into one table per kind, then appends those that have rows to a single
 * string, source code first and attachments after. The stored-model text chains an ID line, the
 * model table and that listing.
 */
#include "cli/utils/record_tables.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "console/table.h"

namespace tess::cliutils {
namespace {

// Common setup of the asset tables. Unlike the two information tables, these ask for left-aligned
// headers.
console::Table NewListTable(std::initializer_list<std::string_view> header) {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeaderAlignment(console::Align::Left);
  t.SetHeader(header);
  return t;
}

// An absent list adds no rows, and neither does an empty one. The label stands beside the first
// schema only: names a and b under "Input Schema:" give the rows ("Input Schema:", a) and ("", b).
void AppendSchemaRows(console::Table& t, std::string_view label,
                      const std::optional<std::vector<schema::Schema>>& list) {
  if (!list) return;
  bool first = true;
  for (const schema::Schema& s : *list) {
    t.Append({first ? label : std::string_view(), std::string_view(s.Name)});
    first = false;
  }
}

}  // namespace

std::string ModelTable(const models::Model& m) {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeader({"Model Information"});
  // The comma goes before each tag but the first, so tags a and b give "a,b" and no tags give an
  // empty cell.
  std::string tags;
  for (size_t i = 0; i < m.Tags.size(); ++i) {
    if (i) tags += ',';
    tags += m.Tags[i];
  }
  t.Append({std::string_view("Model Name:"), std::string_view(m.Name)});
  t.Append({std::string_view("Model Type:"), std::string_view(m.Type)});
  t.Append({std::string_view("Model Tags:"), std::string_view(tags)});
  AppendSchemaRows(t, "Input Schema:", m.InputSchema);
  AppendSchemaRows(t, "Output Schema:", m.OutputSchema);
  t.Append({std::string_view("Enable input schema check:"),
            std::string_view(m.EnableInputSchemaChecking ? "true" : "false")});
  t.Append({std::string_view("Enable output schema check:"),
            std::string_view(m.EnableOutputSchemaChecking ? "true" : "false")});
  std::string out;
  t.RenderTo(out);
  return out;
}

std::string AssociatedModelTable(const models::AssociatedModel& a) {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeader({"Associated Model Information"});
  t.Append({std::string_view("Associated Type:"), std::string_view(a.AssociationType)});
  t.Append({std::string_view("Associated Role:"), std::string_view(a.AssociationRole)});
  std::string out;
  t.RenderTo(out);
  return out;
}

std::string AssetTables(const asset::AssetArray& assets) {
  using namespace asset;
  std::string out = "\nSource code files:\n";

  console::Table source = NewListTable({"assetID", "Filename", "Primary Source Code"});
  console::Table local = NewListTable({"assetID", "Filename", "Size"});
  console::Table external = NewListTable({"assetID", "Filename", "Size", "URL"});
  console::Table aws = NewListTable(
      {"assetID", "ContainerHostname", "Image", "Mode", "ModelDataURL", "ModelPackageName"});
  console::Table sql = NewListTable({"assetID", "ConnectionURI", "SQLStatement"});

  for (const Owned<Asset>& a : assets) {
    // Null entries and assets without a type are dropped without a message; the test must precede
    // the dereference of the type below.
    if (!a || !a->GetAssetType()) continue;
    const std::string& type = *a->GetAssetType();
    const std::string id = a->GetAssetId().String();
    // The type string decides the table; a record whose kind disagrees with it shows no row.
    if (type == kSourceCodeAssetType) {
      if (auto* s = a.As<SourceCodeAsset>())
        source.Append({id, s->GetName(), s->PrimaryModelSource ? "true" : "false"});
    } else if (type == kFileAssetType) {
      if (auto* f = a.As<FileAsset>()) local.Append({id, f->GetName(), std::to_string(f->FileSize)});
    } else if (type == kExternalFileAssetType) {
      if (auto* e = a.As<ExternalFileAsset>())
        external.Append({id, e->GetName(), std::to_string(e->FileSize), e->FileURL});
    } else if (type == kAWSContainerAssetType) {
      if (auto* c = a.As<AWSContainerAsset>())
        aws.Append({id, c->ContainerHostname, c->Image, c->Mode, c->ModelDataURL, c->ModelPackageName});
    } else if (type == kSQLAssetType) {
      if (auto* q = a.As<SQLAsset>()) {
        // Stays empty when the repository info is of another kind, so the SQL statement still gets
        // its row. The connection URI goes through the password masking before it reaches the
        // table.
        std::string uri;
        if (auto* repo = q->RepoInfo.As<repository::SQLRepositoryInfo>())
          uri = MaskConnectionURIPassword(repo->ConnectionURI);
        sql.Append({id, uri, q->SQLStatement});
      }
    }
  }

  if (source.NumRows() > 0)
    source.RenderTo(out);
  else
    out.append("\nModel has no source code files\n");

  // Source files do not count as attachments: a model with source code alone shows its source
  // table and then this sentence.
  if (local.NumRows() == 0 && external.NumRows() == 0 && aws.NumRows() == 0 && sql.NumRows() == 0)
    out.append("\nModel has no attachments\n");

  if (local.NumRows() > 0) {
    out.append("\n\n Local Attachments:\n");
    local.RenderTo(out);
  }
  if (external.NumRows() > 0) {
    out.append("\n\n External Attachments:\n");
    external.RenderTo(out);
  }
  if (aws.NumRows() > 0) {
    out.append("\n\n AWSContainer Assets:\n");
    aws.RenderTo(out);
  }
  if (sql.NumRows() > 0) {
    out.append("\n\n SQL Assets:\n");
    sql.RenderTo(out);
  }
  return out;
}

std::string StoredModelText(const models::StoredModel& m) {
  std::string out = "Stored Model ID: " + m.ID.String() + "\n";
  out += ModelTable(m.ModelMetaData);
  // An absent asset list is treated as an empty one, so the text still ends with the two "Model
  // has no" sentences.
  out += AssetTables(m.ModelAssets ? *m.ModelAssets : asset::AssetArray());
  return out;
}

}  // namespace tess::cliutils
