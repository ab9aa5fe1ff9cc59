/*
 * Turns associations that embed their model into the plain form, reading parsed JSON nodes and
 * writing new compact text. RemoveInlineAssociations decodes the root's list into PlainAssociation
 * records, whose DecodeJson hands each embedded model to InlineAssociatedModelToRaw; that function
 * rewrites the embedded model's own list through WriteInlineElement. The rewriting stops at these
 * two levels: a model found deeper is copied as it stands. Entry keys are views that own no text,
 * so the parsed document must outlive them.
 */
#include "sdk/utils/association.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "json/decode.h"
#include "json/writer.h"

namespace tess::sdkutils {
namespace {

using Entry = std::pair<std::string_view, json::Node>;

// The members of an object as a map would hold them: the last of repeated keys wins, keys
// in byte order.
std::vector<Entry> SortedMembers(const json::Node& obj) {
  std::vector<Entry> out;
  out.reserve(obj.Size());
  for (const auto& m : obj.Members()) out.emplace_back(m.key, m.value);
  // The sort must be stable: equal keys then stay in document order and the loop below can pick
  // the last. Keys b:1, a:2, b:3 sort to a:2, b:1, b:3 and leave a:2, b:3.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys.
  std::vector<Entry> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i)
    if (i + 1 == out.size() || out[i + 1].first != out[i].first) unique.push_back(out[i]);
  return unique;
}

void WriteNode(json::Writer& w, const json::Node& n, std::string& scratch) {
  // scratch carries nothing between calls; callers pass one string along so that its storage is
  // reused for each value.
  scratch.clear();
  n.AppendCompact(scratch);
  w.RawText(scratch);
}

void WriteEntries(json::Writer& w, const std::vector<Entry>& entries, std::string& scratch) {
  w.BeginObject();
  for (const auto& [key, value] : entries) {
    w.Key(key);
    WriteNode(w, value, scratch);
  }
  w.EndObject();
}

// One element of the inline model's "associatedModels".
Status WriteInlineElement(json::Writer& w, const json::Node& e, std::string& scratch) {
  if (e.IsNull()) {
    w.Null();
    return Ok();
  }
  if (!e.IsObject()) return Fail(json::TypeMismatch(e, "object"));
  std::vector<Entry> entries = SortedMembers(e);
  auto inline_model = e.Find("inlineAssociatedModel");
  if (inline_model && !inline_model->IsNull()) {
    // A present "associatedModel" goes too, or the insertion below would write that key twice.
    // Elements without an inline model skip this block and keep their "_links".
    std::erase_if(entries, [](const Entry& m) {
      return m.first == "_links" || m.first == "inlineAssociatedModel" || m.first == "associatedModel";
    });
    Entry added{"associatedModel", *inline_model};
    // The erasure keeps the order, so lower_bound finds the slot that leaves entries sorted: ahead
    // of "associationRole", because "e" sorts before "i".
    entries.insert(std::lower_bound(entries.begin(), entries.end(), added,
                                    [](const Entry& a, const Entry& b) { return a.first < b.first; }),
                   added);
  }
  WriteEntries(w, entries, scratch);
  return Ok();
}

// The five members an association keeps on its way back to the platform.
struct PlainAssociation {
  std::string type;
  std::string role;
  // Starts unset, which is distinct from an empty list; schedules works the same way.
  std::optional<std::vector<json::RawJson>> assets;
  std::optional<std::vector<json::RawJson>> schedules;
  json::RawJson associated;

  // "associatedModel" is only written: the model comes from "inlineAssociatedModel", read
  // after every other member.
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f) {
    f.Always("associationType", r.type).Always("associationRole", r.role).Always("associationAssets", r.assets);
    f.Always("schedules", r.schedules).Always("associatedModel", r.associated, json::kNoRead);
  }
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }

  Status DecodeJson(const json::Node& n) {
    if (auto s = json::DecodeFields(n, *this, "AssociatedModel"); !s) return s;
    // A non-object that DecodeFields accepts has no members to look up, so associated keeps its
    // initial value.
    if (!n.IsObject()) return Ok();
    // Without an inline model associated also keeps its initial value, even if the object holds an
    // "associatedModel", since that member is not read.
    if (auto inl = n.Find("inlineAssociatedModel"); inl && !inl->IsNull()) {
      auto raw = InlineAssociatedModelToRaw(*inl);
      if (!raw) return Fail(raw.error());
      associated = std::move(*raw);
    }
    return Ok();
  }

  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
};

}  // namespace

Result<json::RawJson> InlineAssociatedModelToRaw(const json::Node& inline_model) {
  if (!inline_model.IsObject()) return Fail(json::TypeMismatch(inline_model, "map[string]json.RawMessage"));
  json::Writer w;
  std::string scratch;
  w.BeginObject();
  for (const auto& [key, value] : SortedMembers(inline_model)) {
    w.Key(key);
    // A null list is copied as null here, before the array check below could reject it.
    if (key != "associatedModels" || value.IsNull()) {
      WriteNode(w, value, scratch);
      continue;
    }
    if (!value.IsArray()) return Fail(json::TypeMismatch(value, "[]map[string]json.RawMessage"));
    w.BeginArray();
    for (const json::Node& e : value.Elements())
      if (auto s = WriteInlineElement(w, e, scratch); !s) return Fail(s.error());
    w.EndArray();
  }
  w.EndObject();
  // The writer holds on to its error, so one check before taking the text covers all the calls
  // above.
  if (w.error()) return Fail(*w.error());
  return json::RawJson::FromCompact(w.Take());
}

Result<std::string> RemoveInlineAssociations(const json::Node& root, std::string_view raw) {
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "map[string]json.RawMessage"));
  auto associations = root.Find("associatedModels");
  // raw must be the text that root was parsed from, because it is the result when there is nothing
  // to rewrite.
  if (!associations || associations->IsNull()) return std::string(raw);

  std::vector<PlainAssociation> list;
  if (auto s = json::Read(*associations, list); !s) return Fail(s.error());

  json::Writer w;
  std::string scratch;
  w.BeginObject();
  for (const auto& [key, value] : SortedMembers(root)) {
    w.Key(key);
    // SortedMembers has already dropped repeated keys, so the list is written once.
    if (key == "associatedModels")
      json::WriteValue(w, list);
    else
      WriteNode(w, value, scratch);
  }
  w.EndObject();
  if (w.error()) return Fail(*w.error());
  return w.Take();
}

Result<std::string> RemoveInlineAssociations(std::string_view raw) {
  auto doc = json::Document::Parse(raw);
  if (!doc) return Fail(doc.error());
  return RemoveInlineAssociations((*doc)->root(), raw);
}

}  // namespace tess::sdkutils
