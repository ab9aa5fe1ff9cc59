#include "json/decode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>

#include "common/strings.h"
#include "json/folded_names.h"

namespace tess::json {
namespace {

constexpr std::string_view kMismatchPrefix = "json: cannot unmarshal ";
constexpr std::string_view kIntoValue = " into value of type ";

// Names the member in a type error raised directly below it; errors from deeper levels
// already carry their own member name.
Error NameMember(Error e, std::string_view key) {
  if (e.message.starts_with(kMismatchPrefix)) {
    // Under the member "size", "... into value of type int64" becomes "... into field "size" of
    // type int64". The searched phrase is then gone, so outer levels leave the message alone.
    size_t at = e.message.find(kIntoValue);
    if (at != std::string::npos) {
      std::string named = " into field \"";
      named.append(key).append("\" of type ");
      e.message.replace(at, kIntoValue.size(), named);
    }
  }
  return e;
}

// The root has depth 0 and each array or object adds one; the limit bounds the recursion.
// Containers are built in a local and assigned last, so a failing element leaves out as it was.
Status ReadValue(const Node& n, Value& out, int depth) {
  if (depth > kMaxDepth) return Fail("json: value nested deeper than " + std::to_string(kMaxDepth) + " levels");
  switch (n.kind()) {
    case Kind::Null: out = Value(); return Ok();
    case Kind::Bool: out = Value(n.AsBool()); return Ok();
    case Kind::Number: {
      auto d = n.ToDouble();
      if (!d) return Fail(TypeMismatch(n, "float64"));
      out = Value(*d);
      return Ok();
    }
    case Kind::String: out = Value(std::string(n.Str())); return Ok();
    case Kind::Array: {
      Value::Array a;
      a.reserve(n.Size());
      for (const Node& e : n.Elements()) {
        Value v;
        if (auto s = ReadValue(e, v, depth + 1); !s) return s;
        a.push_back(std::move(v));
      }
      out = Value(std::move(a));
      return Ok();
    }
    case Kind::Object: {
      Value::Object o;
      for (const auto& m : n.Members()) {
        Value v;
        if (auto s = ReadValue(m.value, v, depth + 1); !s) return s;
        // When a key repeats, the later member's value wins.
        o.insert_or_assign(std::string(m.key), std::move(v));
      }
      out = Value(std::move(o));
      return Ok();
    }
  }
  return Ok();
}

}  // namespace

Error TypeMismatch(const Node& got, std::string_view want) {
  std::string m(kMismatchPrefix);
  m.append(KindName(got.kind()));
  // The number's own text is included, so the message shows which value did not fit.
  if (got.kind() == Kind::Number) m.append(" ").append(got.Raw());
  m.append(kIntoValue).append(want);
  return Error{std::move(m)};
}

Status Read(const Node& n, std::string& out) {
  if (n.IsNull()) return Ok();
  if (!n.IsString()) return Fail(TypeMismatch(n, "string"));
  out.assign(n.Str());
  return Ok();
}

Status Read(const Node& n, bool& out) {
  if (n.IsNull()) return Ok();
  if (n.kind() != Kind::Bool) return Fail(TypeMismatch(n, "bool"));
  out = n.AsBool();
  return Ok();
}

namespace {

template <class T>
Status ReadNumber(const Node& n, T& out, Result<T> (Node::*convert)() const, std::string_view type) {
  if (n.IsNull()) return Ok();
  // The converter runs only on number nodes. Other kinds get an empty failure whose text is
  // dropped, so a wrong kind and a number that does not convert, such as one out of range, both
  // end as the same mismatch error.
  auto v = n.kind() == Kind::Number ? (n.*convert)() : Result<T>(Fail(""));
  if (!v) return Fail(TypeMismatch(n, type));
  out = *v;
  return Ok();
}

}  // namespace

Status Read(const Node& n, int64_t& out) { return ReadNumber(n, out, &Node::ToInt64, "int64"); }
Status Read(const Node& n, double& out) { return ReadNumber(n, out, &Node::ToDouble, "float64"); }

Status Read(const Node& n, Uuid& out) {
  if (n.IsNull()) return Ok();
  if (!n.IsString()) return Fail(TypeMismatch(n, "UUID"));
  auto u = ParseUuid(n.Str());
  if (!u) return Fail(u.error());
  out = *u;
  return Ok();
}

Status Read(const Node& n, Timestamp& out) {
  if (n.IsNull()) return Ok();
  if (!n.IsString()) return Fail(TypeMismatch(n, "time"));
  auto t = ParseRfc3339(n.Str());
  if (!t) return Fail(t.error());
  out = *t;
  return Ok();
}

Status Read(const Node& n, RawJson& out) {
  // Unlike the scalar readers, which leave their target alone on null, this one clears it.
  if (n.IsNull()) {
    out.clear();
    return Ok();
  }
  out = RawJson::FromCompact(n.Compact());
  return Ok();
}

Status Read(const Node& n, Value& out) { return ReadValue(n, out, 0); }

Status Read(const Node& n, Bytes& out) {
  if (n.IsNull()) {
    out.clear();
    return Ok();
  }
  if (!n.IsString()) return Fail(TypeMismatch(n, "[]byte"));
  auto b = DecodeBase64(n.Str());
  if (!b) return Fail(b.error());
  out = std::move(*b);
  return Ok();
}

namespace {

// Go's rule: the member goes to the field of the same name, else to one whose name differs
// only in letter case. Fields matched exactly elsewhere (kExact) or never read are skipped.
Status DecodeMembers(const Node& n, std::span<const Field> fields) {
  auto readable = [](const Field& f) { return !f.Has(kExact | kNoRead); };
  auto find = [&](std::string_view key, auto same) -> const Field* {
    for (const Field& f : fields)
      if (readable(f) && same(f.key(), key)) return &f;
    return nullptr;
  };
  // Members are taken in document order, so a repeated one overwrites the earlier value. Members
  // without a matching field are ignored.
  for (const auto& m : n.Members()) {
    const Field* match = nullptr;
    bool same_length = false;  // ASCII folding keeps lengths: without one, no folded match
    for (const Field& f : fields) {
      if (f.key().size() != m.key.size() || !readable(f)) continue;
      same_length = true;
      if (f.key() == m.key) {
        match = &f;
        break;
      }
    }
    // Folding is tried only after the exact search has gone through the whole list, so with fields
    // "id" and "ID" the member "ID" reaches the second one.
    if (!match && same_length) match = find(m.key, EqualFoldAscii);
    if (!match) continue;
    if (auto s = match->ReadFrom(m.value); !s) return Fail(NameMember(s.error(), m.key));
    // A null member still goes to the reader but does not count as set, so KeepFrom can later
    // restore the old value.
    if (!m.value.IsNull()) match->MarkSet();
  }
  return Ok();
}

}  // namespace

Status Field::ReadFrom(const Node& n) const {
  if (target_ == nullptr)
    return Fail("json: field \"" + std::string(key_) + "\" of a const record cannot be read into");
  return ops_->read(n, target_);
}

void Field::WriteTo(Writer& w) const {
  // Decided before the key is written, since a key without a value would break the object.
  if (Has(kNoWrite) || (Has(kOmitEmpty) && ops_->empty(source_))) return;
  w.Key(key_);
  ops_->write(w, source_);
}

FieldList& FieldList::Add(const Field& f) {
  if (size_ < kInPlace) {
    new (storage_ + size_ * sizeof(Field)) Field(f);
  } else {
    // On the first overflow the in-place fields are copied over, so the whole list stays
    // contiguous and in order; later additions are only appended.
    if (spilled_.empty()) {
      spilled_.reserve(2 * kInPlace);
      spilled_.assign(in_place(), in_place() + size_);
    }
    spilled_.push_back(f);
  }
  ++size_;
  return *this;
}

void FieldList::Write(Writer& w) const {
  w.BeginObject();
  // The lead field comes first and bypasses WriteTo, so it appears even when empty or marked
  // kNoWrite. The loop below then passes over any field with its key to avoid writing it twice.
  if (lead_) {
    w.Key(lead_->key());
    lead_->ops_->write(w, lead_->source_);
  }
  for (const Field& f : fields())
    if (!lead_ || f.key() != lead_->key()) f.WriteTo(w);
  w.EndObject();
}

Status FieldList::Decode(const Node& n, size_t skip) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(TypeMismatch(n, "object"));
  // Clamped because a skip beyond the list would make subspan undefined; it yields an empty list
  // instead.
  auto list = fields().subspan(std::min(skip, size_));
  // Exact fields first, in field order, each from the last member of its exact name; one
  // walk over the members finds them all.
  auto is_exact = [](const Field& f) { return f.Has(kExact) && !f.Has(kNoRead); };
  // Counted up front to choose between the fixed arrays and the heap; the spans then give both the
  // same access.
  const auto count = static_cast<size_t>(std::count_if(list.begin(), list.end(), is_exact));
  std::array<Field*, kMaxExact> exact_in_place;
  std::array<Node, kMaxExact> found_in_place;
  std::vector<Field*> exact_spilled;
  std::vector<Node> found_spilled;
  std::span<Field*> exact = exact_in_place;
  std::span<Node> found = found_in_place;
  if (count > kMaxExact) {
    exact_spilled.resize(count);
    found_spilled.resize(count);
    exact = exact_spilled;
    found = found_spilled;
  }
  size_t n_exact = 0;
  for (Field& f : list)
    if (is_exact(f)) exact[n_exact++] = &f;
  if (n_exact > 0) {
    // A later member replaces an earlier one even when it is null: {"id":1,"id":null} leaves the
    // field "id" untouched and unmarked.
    for (const auto& m : n.Members())
      for (size_t i = 0; i < n_exact; ++i)
        if (m.key == exact[i]->key()) found[i] = m.value;
    for (size_t i = 0; i < n_exact; ++i) {
      if (found[i].IsNull()) continue;
      if (auto s = exact[i]->ReadFrom(found[i]); !s) return s;
      exact[i]->MarkSet();
    }
  }
  // The kExact fields are skipped there, so a member differing only in case cannot overwrite them.
  return DecodeMembers(n, list);
}

bool FieldList::KeepsAny() const {
  for (const Field& f : fields())
    if (f.Has(kKeep) && !f.set_) return true;
  return false;
}

// Fields are paired by position, not by key, so both lists must describe the same record type in
// the same order. The value is taken through the move operation, so the old record should not be
// relied on afterwards.
void FieldList::KeepFrom(const FieldList& old) {
  auto mine = fields();
  auto theirs = old.fields();
  for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
    if (mine[i].Has(kKeep) && !mine[i].set_ && mine[i].target_ && theirs[i].target_)
      mine[i].ops_->move(mine[i].target_, theirs[i].target_);
}

namespace {
std::atomic<bool> tables_in_use{true};
}  // namespace

void UseFieldTables(bool on) { tables_in_use.store(on, std::memory_order_relaxed); }
bool FieldTablesInUse() { return tables_in_use.load(std::memory_order_relaxed); }

size_t FieldTable::Bucket(std::string_view key) { return static_cast<size_t>(FoldedNameHash(key) >> 58); }

FieldTable::Members::Members(const Node& object) {
  if (!object.IsObject() || object.Size() > kMax) return;
  for (const auto& m : object.Members()) slots_[count_++].entry = Entry{m.key, m.value, Bucket(m.key)};
  gathered_ = true;
}

const FieldTable* FieldTable::Make(const void* record, size_t size, const FieldList& fields) {
  auto list = fields.fields();
  if (list.size() > kMaxFields) return nullptr;
  auto table = std::make_unique<FieldTable>();
  size_t key_bytes = 0;
  for (const Field& f : list) key_bytes += f.key().size();
  table->keys_.reserve(key_bytes);  // the slots' keys point into it
  const auto from = reinterpret_cast<uintptr_t>(record);
  size_t exact = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const Field& f = list[i];
    // Compared as addresses: a field elsewhere need not be in the same array as the record.
    const auto where = reinterpret_cast<uintptr_t>(f.target_);
    if (f.target_ == nullptr || where < from || where >= from + size) return nullptr;
    const size_t at = table->keys_.size();
    table->keys_.append(f.key());
    const uint64_t bit = uint64_t{1} << i;
    if (f.Has(kKeep)) table->keep_ |= bit;
    const bool by_exact = f.Has(kExact) && !f.Has(kNoRead);
    table->slots_.push_back(
        Slot{std::string_view(table->keys_).substr(at, f.key().size()), where - from, f.ops_, by_exact ? exact++ : 0});
    if (f.Has(kNoRead)) continue;
    if (by_exact)
      table->exact_ |= bit;
    else
      table->readable_ |= bit;
    table->buckets_[Bucket(f.key())] |= bit;
  }
  if (exact > kMaxExact) return nullptr;
  return table.release();  // one per record type, kept for the life of the program
}

int FieldTable::Match(std::string_view key, uint64_t candidates) const {
  for (uint64_t c = candidates; c != 0; c &= c - 1) {
    const int i = std::countr_zero(c);
    if (slots_[static_cast<size_t>(i)].key == key) return i;
  }
  for (uint64_t c = candidates; c != 0; c &= c - 1) {
    const int i = std::countr_zero(c);
    if (EqualFoldAscii(slots_[static_cast<size_t>(i)].key, key)) return i;
  }
  return -1;
}

// `each(f)` calls f(key, value, bucket) for the object's members in order, and stops with
// the first failure f returns.
template <class Each>
Status FieldTable::DecodeEach(Each each, char* record, size_t skip, uint64_t& set) const {
  const uint64_t from = skip >= kMaxFields ? 0 : ~uint64_t{0} << skip;
  auto read = [&](size_t i, const Node& value) { return slots_[i].ops->read(value, record + slots_[i].offset); };
  // Exact fields first, in field order, each from the last member of its exact name.
  if (const uint64_t exact = exact_ & from; exact != 0) {
    std::array<Node, kMaxExact> found;
    (void)each([&](std::string_view key, const Node& value, size_t bucket) -> Status {
      for (uint64_t c = buckets_[bucket] & exact; c != 0; c &= c - 1) {
        const Slot& slot = slots_[static_cast<size_t>(std::countr_zero(c))];
        if (slot.key == key) found[slot.exact_rank] = value;
      }
      return Ok();
    });
    for (uint64_t c = exact; c != 0; c &= c - 1) {
      const auto i = static_cast<size_t>(std::countr_zero(c));
      const Node& value = found[slots_[i].exact_rank];
      if (value.IsNull()) continue;
      if (auto s = read(i, value); !s) return s;
      set |= uint64_t{1} << i;
    }
  }
  const uint64_t readable = readable_ & from;
  if (readable == 0) return Ok();
  return each([&](std::string_view key, const Node& value, size_t bucket) -> Status {
    const uint64_t candidates = buckets_[bucket] & readable;
    if (candidates == 0) return Ok();
    const int i = Match(key, candidates);
    if (i < 0) return Ok();
    if (auto s = read(static_cast<size_t>(i), value); !s) return Fail(NameMember(s.error(), key));
    if (!value.IsNull()) set |= uint64_t{1} << i;
    return Ok();
  });
}

Status FieldTable::Decode(const Node& n, void* record, size_t skip, uint64_t& set, const Members* members) const {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(TypeMismatch(n, "object"));
  auto gathered = [&](const Members& m) {
    return DecodeEach(
        [&m](auto&& f) -> Status {
          for (size_t i = 0; i < m.size(); ++i)
            if (auto s = f(m[i].key, m[i].value, m[i].bucket); !s) return s;
          return Ok();
        },
        static_cast<char*>(record), skip, set);
  };
  if (members != nullptr && members->gathered()) return gathered(*members);
  // Exact fields need two passes over the members: read them once.
  if ((exact_ & (skip >= kMaxFields ? 0 : ~uint64_t{0} << skip)) != 0) {
    const Members own(n);
    if (own.gathered()) return gathered(own);
  }
  return DecodeEach(
      [&n](auto&& f) -> Status {
        for (const auto& m : n.Members())
          if (auto s = f(m.key, m.value, Bucket(m.key)); !s) return s;
        return Ok();
      },
      static_cast<char*>(record), skip, set);
}

void FieldTable::KeepFrom(void* fresh, void* old, uint64_t set) const {
  for (uint64_t c = keep_ & ~set; c != 0; c &= c - 1) {
    const Slot& slot = slots_[static_cast<size_t>(std::countr_zero(c))];
    slot.ops->move(static_cast<char*>(fresh) + slot.offset, static_cast<char*>(old) + slot.offset);
  }
}

// Goes straight to DecodeMembers without the exact pass, so kExact fields are not filled here. The
// set marks land on the temporary fields of the call and are lost with them.
Status DecodeObject(const Node& n, std::initializer_list<Field> fields, std::string_view type_name) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(TypeMismatch(n, type_name));
  return DecodeMembers(n, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace tess::json
