#pragma once
// One changed file between two commits of a model's Git source. Every member is left out
// of the JSON when empty.
#include <string>

#include "common/error.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::gitdiff {

struct GitDiffEntry {
  std::string OldPath;
  std::string NewPath;
  std::string ChangeType;
  std::string OldID;
  std::string NewID;
  std::string Diff;
  std::string Author;
  std::string AuthorEmail;
  std::string Committer;
  std::string CommitterEmail;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "GitDiffEntry"); }

  friend bool operator==(const GitDiffEntry&, const GitDiffEntry&) = default;
};

}  // namespace tess::gitdiff
