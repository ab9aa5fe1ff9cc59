#pragma once
// Decoding JSON into records the way the platform's JSON is meant to be read:
//  - members are matched to fields by exact name first, otherwise ignoring letter case;
//  - unknown members are ignored;
//  - null leaves a plain field unchanged and makes an optional, list, map or raw field absent;
//  - a value of the wrong JSON type fails the whole decoding.
// A record type takes part by having `tess::Status DecodeJson(const json::Node&)`; records
// declare their fields once (FieldList) for both directions:
//
//   template <class Self>                          // Self: R when reading, const R when writing
//   static void ListFields(Self& r, json::FieldList& f) { f.Always("id", r.ID)...; }
//   void JsonFields(json::FieldList& f) const { ListFields(*this, f); }  // to write
//   void JsonFields(json::FieldList& f) { ListFields(*this, f); }        // to read
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/base64.h"
#include "json/raw.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tess::json {

// "json: cannot unmarshal string into value of type int64"; DecodeObject names the member.
Error TypeMismatch(const Node& got, std::string_view want);

Status Read(const Node& n, std::string& out);
Status Read(const Node& n, bool& out);
Status Read(const Node& n, int64_t& out);
Status Read(const Node& n, double& out);
Status Read(const Node& n, Uuid& out);
Status Read(const Node& n, Timestamp& out);
Status Read(const Node& n, RawJson& out);
Status Read(const Node& n, Value& out);
Status Read(const Node& n, Bytes& out);  // Base64 text

template <class T>
concept Decodable = requires(T& t, const Node& n) {
  { t.DecodeJson(n) } -> std::same_as<Status>;
};

template <Decodable T>
Status Read(const Node& n, T& out) {
  return out.DecodeJson(n);
}

template <class T>
Status Read(const Node& n, std::optional<T>& out);
template <class T>
Status Read(const Node& n, std::vector<T>& out);
template <class T>
Status Read(const Node& n, std::map<std::string, T>& out);

template <class T>
Status Read(const Node& n, std::optional<T>& out) {
  if (n.IsNull()) {
    out.reset();
    return Ok();
  }
  T value{};
  if (auto s = Read(n, value); !s) return s;
  out = std::move(value);
  return Ok();
}

template <class T>
Status Read(const Node& n, std::vector<T>& out) {
  if (n.IsNull()) {
    out.clear();
    return Ok();
  }
  if (!n.IsArray()) return Fail(TypeMismatch(n, "array"));
  std::vector<T> result;
  result.reserve(n.Size());
  for (const Node& e : n.Elements()) {
    T value{};
    if (auto s = Read(e, value); !s) return s;
    result.push_back(std::move(value));
  }
  out = std::move(result);
  return Ok();
}

template <class T>
Status Read(const Node& n, std::map<std::string, T>& out) {
  if (n.IsNull()) {
    out.clear();
    return Ok();
  }
  if (!n.IsObject()) return Fail(TypeMismatch(n, "object"));
  std::map<std::string, T> result;
  for (const auto& m : n.Members()) {
    T value{};
    if (auto s = Read(m.value, value); !s) return s;
    result.insert_or_assign(std::string(m.key), std::move(value));
  }
  out = std::move(result);
  return Ok();
}

// How a field's value is read, written, tested for emptiness and handed over, for one type.
struct FieldOps {
  Status (*read)(const Node&, void*);
  void (*write)(Writer&, const void*);
  bool (*empty)(const void*);
  void (*move)(void* to, void* from);
};

template <class T>
inline constexpr FieldOps kFieldOps{
    [](const Node& n, void* t) { return Read(n, *static_cast<T*>(t)); },
    [](Writer& w, const void* t) { WriteValue(w, *static_cast<const T*>(t)); },
    [](const void* t) { return IsEmptyValue(*static_cast<const T*>(t)); },
    [](void* to, void* from) { *static_cast<T*>(to) = std::move(*static_cast<T*>(from)); },
};

// Rules beyond "written always, read by exact name or else ignoring case".
enum FieldRule : uint8_t {
  kOmitEmpty = 1,  // left out of the JSON when empty
  kExact = 2,      // matched by its exact key only, and read before all other members
                   // (polymorphic members, decoded by their kind)
  kKeep = 4,       // keeps its value when a decode does not set it (absent, null, never read)
  kNoRead = 8,     // written, never read
  kNoWrite = 16,   // read, never written
};

// One field of a record: its JSON key, where the value lives and its rules. A record lists
// its fields once (FieldList) and that list serves writing and reading alike.
class Field {
 public:
  // The target may be const: a field built from a const record is only written from.
  template <class T>
  Field(std::string_view key, T& target, uint8_t rules = 0)
      : Field(key, &target, Writable(target), &kFieldOps<std::remove_const_t<T>>, rules) {}

  // A field with its own reading code; never written.
  template <class F>
  requires std::invocable<F&, const Node&>
  static Field Custom(std::string_view key, F& fn) {
    static constexpr FieldOps ops{[](const Node& n, void* t) -> Status { return (*static_cast<F*>(t))(n); }, nullptr,
                                  nullptr, nullptr};
    return Field(key, &fn, &fn, &ops, kNoWrite);
  }

  // A field read by its own function `Status ReadFn(const Node&, T&)`; never written.
  template <auto ReadFn, class T>
  static Field ReadBy(std::string_view key, T& target, uint8_t rules = 0) {
    using U = std::remove_const_t<T>;
    static constexpr FieldOps ops{[](const Node& n, void* t) -> Status { return ReadFn(n, *static_cast<U*>(t)); },
                                  nullptr, nullptr, kFieldOps<U>.move};
    return Field(key, &target, Writable(target), &ops, rules | kNoWrite);
  }

  std::string_view key() const { return key_; }
  bool Has(uint8_t rule) const { return (rules_ & rule) != 0; }
  // Fails for a field of a const record: those lists are for writing only.
  Status ReadFrom(const Node& n) const;
  // Writes "key":value unless the rules leave it out.
  void WriteTo(Writer& w) const;
  // Notes that a decode gave the field a value (kKeep fields keep theirs otherwise).
  void MarkSet() const { set_ = true; }

 private:
  friend class FieldList;
  friend class FieldTable;
  Field(std::string_view key, const void* source, void* target, const FieldOps* ops, uint8_t rules)
      : key_(key), source_(source), target_(target), ops_(ops), rules_(rules) {}
  template <class T>
  static void* Writable(T& target) {
    if constexpr (std::is_const_v<T>) {
      return nullptr;
    } else {
      return &target;
    }
  }

  std::string_view key_;
  const void* source_;  // what is written
  void* target_;        // what is read into; null for a const record's field
  const FieldOps* ops_;
  uint8_t rules_;
  mutable bool set_ = false;  // by the last decode
};

// The fields of one record in JSON order, a base record's before its kind's. Records build
// it in their ListFields, one line per field.
class FieldList {
 public:
  friend class FieldTable;
  FieldList() = default;
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  template <class T>
  FieldList& Always(std::string_view key, T& target, uint8_t rules = 0) {
    return Add(Field(key, target, rules));
  }
  template <class T>
  FieldList& Omit(std::string_view key, T& target, uint8_t rules = 0) {
    return Add(Field(key, target, rules | kOmitEmpty));
  }
  template <auto ReadFn, class T>
  FieldList& ReadBy(std::string_view key, T& target, uint8_t rules = 0) {
    return Add(Field::ReadBy<ReadFn>(key, target, rules));
  }
  FieldList& Add(const Field& f);
  // Written first, in place of the field with the same key (a nested record sent on as the
  // raw JSON the platform gave).
  template <class T>
  FieldList& Lead(std::string_view key, T& target) {
    lead_.emplace(key, target);
    return *this;
  }

  size_t size() const { return size_; }
  void Write(Writer& w) const;
  // Reads an object into the fields (from the `skip`th on): exact fields first, then every
  // member in order.
  Status Decode(const Node& n, size_t skip = 0);
  // Whether the last Decode left a kept field unset; KeepFrom then hands those over from
  // `old`, the same record's list before decoding.
  bool KeepsAny() const;
  void KeepFrom(const FieldList& old);

 private:
  // Every record so far fits in place; a longer one moves its list to the heap.
  static constexpr size_t kInPlace = 72;
  static constexpr size_t kMaxExact = 8;  // exact fields looked up without the heap
  Field* in_place() { return reinterpret_cast<Field*>(storage_); }
  const Field* in_place() const { return reinterpret_cast<const Field*>(storage_); }
  std::span<Field> fields() {
    return spilled_.empty() ? std::span<Field>(in_place(), size_) : std::span<Field>(spilled_);
  }
  std::span<const Field> fields() const {
    return spilled_.empty() ? std::span<const Field>(in_place(), size_) : std::span<const Field>(spilled_);
  }

  size_t size_ = 0;
  alignas(Field) std::byte storage_[kInPlace * sizeof(Field)];
  std::vector<Field> spilled_;  // all fields once there are more than kInPlace
  std::optional<Field> lead_;
};

// Decodes an object's members into the given fields, in the members' order. Null is
// accepted and changes nothing; any other non-object is a type error.
Status DecodeObject(const Node& n, std::initializer_list<Field> fields, std::string_view type_name = "object");

// A record's fields for reading, through its non-const JsonFields (the const one would give
// fields that are only written).
template <class R>
void ListForReading(R& r, FieldList& f) {
  void (R::*list)(FieldList&) = &R::JsonFields;
  (r.*list)(f);
}

// A record type's fields for reading, taken once from the list of one record of the type:
// where each field lives inside the record, how it is read, and its key in a table hashed
// ignoring letter case. Decoding through it reads exactly as FieldList::Decode does, without
// building the list for every record or comparing every member with every key. This relies
// on a record listing the same fields whatever its values (only a lead, which is written
// alone, may depend on them).
class FieldTable {
 public:
  static constexpr size_t kMaxFields = 64;
  static constexpr size_t kMaxExact = 8;

  // An object's members read once, each with its key's bucket, for every table that decodes
  // the object (a family's common part and then its kind's). Anything but an object, and an
  // object of more than kMax members, is not gathered: the tables then walk it themselves.
  class Members {
   public:
    static constexpr size_t kMax = 32;
    struct Entry {
      std::string_view key;
      Node value;
      size_t bucket;
    };
    explicit Members(const Node& object);
    bool gathered() const { return gathered_; }
    size_t size() const { return count_; }
    const Entry& operator[](size_t i) const { return slots_[i].entry; }

   private:
    union Slot {  // left unset until gathered into
      Slot() {}
      Entry entry;
    };
    std::array<Slot, kMax> slots_;
    size_t count_ = 0;
    bool gathered_ = false;
  };

  // The table of the record at `record` of `size` bytes, whose list is `fields`; null when
  // a field lives outside the record (a list of readers of its own) or when there are more
  // than kMaxFields fields or kMaxExact exact ones: such records build their list each time.
  static const FieldTable* Make(const void* record, size_t size, const FieldList& fields);

  size_t size() const { return slots_.size(); }
  // FieldList::Decode into the record at `record`, from the `skip`th field on, reading the
  // members from `members` when given (gathered from `n`); `set` gets the bit of each field
  // given a value.
  Status Decode(const Node& n, void* record, size_t skip, uint64_t& set, const Members* members = nullptr) const;
  // FieldList::KeepsAny and KeepFrom: the kept fields left unset in `fresh` are handed over
  // from `old`.
  bool KeepsAny(uint64_t set) const { return (keep_ & ~set) != 0; }
  void KeepFrom(void* fresh, void* old, uint64_t set) const;

  static size_t Bucket(std::string_view key);

 private:
  struct Slot {
    std::string_view key;  // in keys_
    size_t offset;         // of the field in the record
    const FieldOps* ops;
    size_t exact_rank;  // among the exact fields, for an exact one
  };
  static constexpr size_t kBuckets = 64;
  // The first readable field among `candidates` whose key is `key`, else the first whose key
  // differs from it only in letter case; -1 for none.
  int Match(std::string_view key, uint64_t candidates) const;
  template <class Each>
  Status DecodeEach(Each each, char* record, size_t skip, uint64_t& set) const;

  std::string keys_;
  std::vector<Slot> slots_;
  std::array<uint64_t, kBuckets> buckets_{};  // per bucket, the fields whose key hashes there
  uint64_t readable_ = 0;                     // read by name, exactly or ignoring case
  uint64_t exact_ = 0;                        // read by exact name first
  uint64_t keep_ = 0;
};

// The decoding tables are used unless a test turns them off, to compare them with the
// field lists they stand for.
void UseFieldTables(bool on);
bool FieldTablesInUse();

// R's table, made from the first R decoded; null when R's fields are not told by their place.
template <class R>
const FieldTable* TableOf(R& r) {
  static const FieldTable* const table = [&] {
    FieldList f;
    ListForReading(r, f);
    return FieldTable::Make(&r, sizeof(R), f);
  }();
  return FieldTablesInUse() ? table : nullptr;
}

// FieldList::Decode for `r` from its `skip`th field on, through R's table when it has one
// (with `members` gathered from `n`, when given).
template <class R>
Status DecodeListed(const Node& n, R& r, size_t skip = 0, const FieldTable::Members* members = nullptr) {
  if (const FieldTable* t = TableOf(r)) {
    uint64_t set = 0;
    return t->Decode(n, &r, skip, set, members);
  }
  FieldList f;
  ListForReading(r, f);
  return f.Decode(n, skip);
}

// How many fields R lists.
template <class R>
size_t FieldCount(R& r) {
  if (const FieldTable* t = TableOf(r)) return t->size();
  FieldList f;
  ListForReading(r, f);
  return f.size();
}

// Decodes an object into `self` in place through its field list: fields whose key is absent
// keep their values. Null changes nothing; any other non-object is a type error.
template <class R>
Status DecodeFields(const Node& n, R& self, std::string_view type_name) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(TypeMismatch(n, type_name));
  return DecodeListed(n, self);
}

// `r` as its base record B, as const as `r` is: a kind lists its base's fields through it.
template <class B, class D>
auto& AsBase(D& r) {
  if constexpr (std::is_const_v<D>) {
    return static_cast<const B&>(r);
  } else {
    return static_cast<B&>(r);
  }
}

// The JSON form of a record with `void JsonFields(FieldList&) const`.
template <class R>
void WriteRecord(Writer& w, const R& r) {
  FieldList f;
  r.JsonFields(f);
  f.Write(w);
}

// Decodes an object into a fresh record that then replaces `self`: fields whose key is
// absent end up empty, except kept ones. Null changes nothing; on failure `self` is as it was.
template <class R>
Status DecodeRecord(const Node& n, R& self, std::string_view type_name) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(TypeMismatch(n, type_name));
  R fresh{};
  if (const FieldTable* t = TableOf(fresh)) {
    uint64_t set = 0;
    if (auto s = t->Decode(n, &fresh, 0, set); !s) return s;
    if (t->KeepsAny(set)) t->KeepFrom(&fresh, &self, set);
    self = std::move(fresh);
    return Ok();
  }
  FieldList f;
  ListForReading(fresh, f);
  if (auto s = f.Decode(n); !s) return s;
  if (f.KeepsAny()) {
    FieldList old;
    ListForReading(self, old);
    f.KeepFrom(old);
  }
  self = std::move(fresh);
  return Ok();
}

// Parses text and decodes it into a record in one step.
template <class T>
Status Unmarshal(std::string_view text, T& out) {
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  return Read((*doc)->root(), out);
}

}  // namespace tess::json
