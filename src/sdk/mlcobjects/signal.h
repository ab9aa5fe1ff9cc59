#pragma once
// A signal for the model-life-cycle service; its variables use the typed-variable form of
// the process engine behind it.
#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tess::json {
class FieldList;
}  // namespace tess::json

// Decoding changes only the fields an object holds.
namespace tess::mlcobjects {

struct ValueInfo {
  std::string ObjectTypeName;
  std::string SerializationDataFormat;
  std::optional<bool> Transient;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  Status DecodeJson(const json::Node& n);
  void WriteJson(json::Writer& w) const;
};

struct CamundaVariable {
  json::Value Value;  // written unless null
  std::string Type;
  ::tess::mlcobjects::ValueInfo ValueInfo;  // always written, {} when empty

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  Status DecodeJson(const json::Node& n);
  void WriteJson(json::Writer& w) const;
};

struct Signal {
  std::optional<std::string> Name;
  std::string ExecutionId;
  std::map<std::string, CamundaVariable> Variables;
  std::string TenantId;
  std::optional<bool> WithoutTenantId;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  Status DecodeJson(const json::Node& n);
  void WriteJson(json::Writer& w) const;
};

}  // namespace tess::mlcobjects
