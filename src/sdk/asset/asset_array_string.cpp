/*
 * Renders a list of assets as text tables, one table per group of assets. A single pass sorts the
 * assets into tables by their type text, and then the tables that have rows are appended in a
 * fixed order, with source code first. Connection URIs go through MaskConnectionURIPassword before
 * they reach a cell.
 */
#include <string>

#include "console/table.h"
#include "sdk/asset/asset.h"

namespace tess::asset {
namespace {

// A fixed text, so the result does not reveal the length of the password.
constexpr std::string_view kMaskedPassword = "xxxxx";

console::Table NewListTable(std::initializer_list<std::string_view> header) {
  console::Table t;
  t.SetColumnSeparator(" ");
  t.SetHeaderAlignment(console::Align::Left);
  t.SetHeader(header);
  return t;
}

}  // namespace

std::string MaskConnectionURIPassword(std::string_view uri) {
  // The authority follows the first "//" after the scheme; a wrapped form such as
  // "jdbc:mysql://user:pw@host/db" is masked as well.
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  size_t auth_begin = scheme_end + 3;
  // Stopping here keeps an "@" in a path or query from being taken for the end of the user
  // information.
  size_t auth_end = uri.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = uri.size();
  std::string_view authority = uri.substr(auth_begin, auth_end - auth_begin);
  // The last "@" counts: in "user:p@ss@host" it is at 9, so all of "p@ss" is masked.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  // Searching only before the "@" keeps a port out of it: "user@host:5432" has no password and
  // stays as it is.
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  std::string out;
  out.reserve(uri.size());
  out.append(uri.substr(0, auth_begin + colon + 1));
  out.append(kMaskedPassword);
  out.append(uri.substr(auth_begin + at));
  return out;
}

std::string AssetArray::String() const {
  std::string out = "\nSource code files:\n";

  console::Table source = NewListTable({"assetID", "Filename", "Primary Source Code"});
  console::Table local = NewListTable({"assetID", "Filename", "Size"});
  console::Table external = NewListTable({"assetID", "Filename", "Size", "URL"});
  console::Table aws =
      NewListTable({"assetID", "ContainerHostname", "Image", "Mode", "ModelDataURL", "ModelPackageName"});
  console::Table sql = NewListTable({"assetID", "ConnectionURI", "SQLStatement"});

  for (const Owned<Asset>& a : *this) {
    // The null test has to come first. An asset without a type fits no table and is skipped.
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
        // Stays empty when the repository is missing or of another kind; the row is still added.
        std::string uri;
        if (auto* repo = q->RepoInfo.As<repository::SQLRepositoryInfo>()) uri = MaskConnectionURIPassword(repo->ConnectionURI);
        sql.Append({id, uri, q->SQLStatement});
      }
    }
  }

  if (source.NumRows() > 0)
    source.RenderTo(out);
  else
    out.append("\nModel has no source code files\n");

  // Source code has its own message above, so it does not count as an attachment here.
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

}  // namespace tess::asset
