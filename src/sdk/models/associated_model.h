#pragma once
// A link from a model to another one (a champion/challenger pair, a pipeline step...).
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::models {

class AssociatedModel {
 public:
  std::string AssociationType;
  std::string AssociationRole;
  std::optional<std::vector<json::RawJson>> AssociationAssets;  // null when no list
  std::optional<std::vector<json::RawJson>> Schedules;          // null when no list
  // "associatedModel" on the wire; a member cannot share the class's name in C++.
  json::RawJson AssociatedModelRaw;

  // All five members, always. "associatedModel" itself is never read: the associated model
  // is taken from "inlineAssociatedModel", rewritten into the plain form the platform takes
  // back. Without it AssociatedModelRaw keeps its value.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "AssociatedModel"); }
};

}  // namespace tess::models
