#pragma once
// What every polymorphic record family (repository descriptions, assets, engines, runtime
// endpoints, jobs) shares: a kind copies itself and has its JSON form through its field list,
// a family decodes by its wire type, and a list of a family decodes element by element.
// A family's interface names itself for error texts (`kJsonName`).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/repository/owned.h"

namespace tess {

// The interface of a family I: copying and the JSON form, whatever the kind.
template <class I>
class KindInterface {
 public:
  using Interface = I;
  virtual ~KindInterface() = default;

  virtual std::unique_ptr<I> Clone() const = 0;
  virtual void WriteJson(json::Writer& w) const = 0;
  // Replaces the common part and the kind's own fields with what the object holds.
  virtual Status DecodeJson(const json::Node& n) = 0;
  // Reads the kind's fields after the first `skip` ones (its common part) into this new
  // record, in place; `members`, when given, are the object's, already gathered.
  virtual Status DecodeOwnJson(const json::Node& n, size_t skip, const json::FieldTable::Members* members) = 0;

 protected:
  KindInterface() = default;
  KindInterface(const KindInterface&) = default;
  KindInterface& operator=(const KindInterface&) = default;
};

// A record of a family: Base is the family's interface or a record the kind derives from;
// Self lists its fields once (json/decode.h), its base's first.
template <class Self, class Base>
class Kind : public Base {
 public:
  using Interface = typename Base::Interface;

  std::unique_ptr<Interface> Clone() const override { return std::make_unique<Self>(static_cast<const Self&>(*this)); }
  void WriteJson(json::Writer& w) const override { json::WriteRecord(w, static_cast<const Self&>(*this)); }
  // Replaces every field with what the object holds (empty where absent), kept ones aside.
  Status DecodeJson(const json::Node& n) override {
    return json::DecodeRecord(n, static_cast<Self&>(*this), Interface::kJsonName);
  }
  Status DecodeOwnJson(const json::Node& n, size_t skip, const json::FieldTable::Members* members) override {
    return json::DecodeListed(n, static_cast<Self&>(*this), skip, members);
  }
};

// One kind of a family: its wire type and how to make an empty record of it. Decoding
// replaces every field, so what a kind's constructor would set (a fresh random ID, the type,
// a job's first status) could not survive anyway.
template <class I>
struct KindMaker {
  std::string_view type;
  std::unique_ptr<I> (*make)();
};
template <class I, class K>
std::unique_ptr<I> MakeEmpty() {
  return std::make_unique<K>();
}

inline std::optional<std::string_view> TypeText(const std::string& t) { return t; }
inline std::optional<std::string_view> TypeText(const std::optional<std::string>& t) {
  return t ? std::optional<std::string_view>(*t) : std::nullopt;
}

// The kind of record a wire type names, or nullptr.
template <class I>
std::unique_ptr<I> MakeKind(std::span<const KindMaker<I>> kinds, std::string_view type) {
  for (const auto& k : kinds)
    if (k.type == type) return k.make();
  return nullptr;
}

// Decodes a family's common part (its errors come first), picks the kind by the exact type
// string, and hands the common part to a new record of that kind, which reads its own fields. `unknown` is followed
// by the type as received (nothing when absent); `missing`, when given, is the error for an
// absent type.
template <class Common, auto TypeField, class I>
Result<Owned<I>> UnmarshalKind(const json::Node& n, std::span<const KindMaker<I>> kinds, std::string_view unknown,
                               std::string_view missing = {}) {
  // An object's members are read once for both parts. The common part is then decoded in
  // place, which for a record just made is what its DecodeJson would do, unless it has a
  // DecodeJson of its own.
  constexpr bool kPlainCommon =
      std::is_same_v<decltype(&Common::DecodeJson), Status (Kind<Common, I>::*)(const json::Node&)>;
  const json::FieldTable::Members members(n);
  Common common{};
  if (kPlainCommon && members.gathered()) {
    if (auto s = json::DecodeListed(n, common, 0, &members); !s) return Fail(s.error());
  } else if (auto s = common.DecodeJson(n); !s) {
    return Fail(s.error());
  }
  std::optional<std::string_view> type = TypeText(common.*TypeField);
  if (!type && !missing.empty()) return Fail(std::string(missing));
  std::unique_ptr<I> kind = type ? MakeKind(kinds, *type) : nullptr;
  if (!kind) return Fail(std::string(unknown).append(type.value_or("")));
  const size_t common_fields = json::FieldCount(common);
  static_cast<Common&>(*kind) = std::move(common);
  if (auto s = kind->DecodeOwnJson(n, common_fields, &members); !s) return Fail(s.error());
  return Owned<I>(std::move(kind));
}

// The same from JSON text.
template <class I, Result<Owned<I>> (*Unmarshal)(const json::Node&)>
Result<Owned<I>> UnmarshalText(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return Unmarshal((*doc)->root());
}

// A member holding one record of a family, decoded by its kind (found through its interface's
// namespace: `Unmarshal(const json::Node&, Owned<I>&)`).
template <class I, Result<Owned<I>> (*Unmarshal)(const json::Node&)>
Status ReadKind(const json::Node& n, Owned<I>& out) {
  if (n.IsNull()) {
    out.reset();
    return Ok();
  }
  auto k = Unmarshal(n);
  if (!k) return Fail(k.error());
  out = std::move(*k);
  return Ok();
}

// A list of one family. A JSON null leaves it unchanged; elements are appended in order, a
// null element counting as one without a type; the first failing element stops decoding and
// keeps the ones appended before it.
template <class I, Result<Owned<I>> (*Unmarshal)(const json::Node&)>
class KindArray : public std::vector<Owned<I>> {
 public:
  using std::vector<Owned<I>>::vector;

  Status DecodeJson(const json::Node& n) {
    if (n.IsNull()) return Ok();
    if (!n.IsArray()) return Fail(json::TypeMismatch(n, std::string(I::kJsonName) + "Array"));
    this->reserve(this->size() + n.Size());
    for (const json::Node& e : n.Elements()) {
      auto k = Unmarshal(e);
      if (!k) return Fail(k.error());
      this->push_back(std::move(*k));
    }
    return Ok();
  }
  void WriteJson(json::Writer& w) const {
    w.BeginArray();
    for (const auto& k : *this) k.WriteJson(w);
    w.EndArray();
  }
  bool IsEmptyJson() const { return this->empty(); }
};

}  // namespace tess
