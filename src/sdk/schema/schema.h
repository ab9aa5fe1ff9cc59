#pragma once
// A data schema that models refer to for their input and output.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/uuid.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::schema {

struct Schema {
  std::optional<Uuid> ID;
  std::string Name;
  // Straight from a schema file, so possibly not JSON at all: checked only when written.
  json::RawJson SchemaDefinition;

  // The definition as compact JSON text, "null" when empty, or the writer's error when
  // the definition is not valid JSON.
  Result<std::string> GetSchemaString() const;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "Schema"); }
};

// A schema with a fresh ID, named after the file's last path element, whose definition
// is the file's bytes unchanged. A leading "~" stands for the home directory.
Result<Schema> NewSchemaFromFile(std::string_view filePath);

}  // namespace tess::schema
