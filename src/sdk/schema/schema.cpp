/*
 * Loads a local file into a new schema record and writes a record's definition back out as JSON.
 * One field list, instantiated for mutable and const records, drives decoding and writing alike,
 * so both use the same member names.
 */
#include "sdk/schema/schema.h"

#include "json/decode.h"
#include "sdk/utils/files.h"

namespace tess::schema {
namespace {

// Only a leading "~" is expanded here; the rest of the path is used as given.
std::string ExpandHome(std::string_view path) {
  // A form such as "~bob/x" is not expanded and comes back unchanged.
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  auto home = sdkutils::UserHomeDir();
  return (home ? *home : std::string()) + std::string(path.substr(1));
}

}  // namespace

Result<std::string> Schema::GetSchemaString() const { return json::Marshal(SchemaDefinition); }

template <class Self>
void Schema::ListFields(Self& r, json::FieldList& f) {
  f.Omit("schemaId", r.ID).Always("name", r.Name).Always("schemaDefinition", r.SchemaDefinition);
}
// The template's body is visible only here, so both forms that the header calls must be
// instantiated or linking fails.
template void Schema::ListFields(Schema&, json::FieldList&);
template void Schema::ListFields(const Schema&, json::FieldList&);

Result<Schema> NewSchemaFromFile(std::string_view filePath) {
  std::string path = ExpandHome(filePath);
  auto input = sdkutils::LocalInput::OpenExact(path);
  auto bytes = input ? input->ReadAll() : Result<std::string>(Fail(input.error()));
  if (!bytes) return Fail(Wrap("Error while reading file:\n" + path, bytes.error()));
  Schema s;
  s.ID = NewRandomUuid();
  s.SchemaDefinition = json::RawJson::FromUnchecked(std::move(*bytes));
  // The name comes from the path as given, before expansion: "~/in/a.json" gives "a.json".
  size_t slash = filePath.rfind('/');
  s.Name = std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
  return s;
}

}  // namespace tess::schema
