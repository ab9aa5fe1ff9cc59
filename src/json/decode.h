#pragma once
// Decoding JSON into records the way the platform's JSON is meant to be read:
//  - members are matched to fields by exact name first, otherwise ignoring letter case;
//  - unknown members are ignored;
//  - null leaves a plain field unchanged and makes an optional, list, map or raw field absent;
//  - a value of the wrong JSON type fails the whole decoding.
// A record type takes part by having `tess::Status DecodeJson(const json::Node&)`.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/base64.h"
#include "json/raw.h"
#include "json/reader.h"
#include "json/value.h"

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

// One field of a record: its JSON key and where the value goes.
class Field {
 public:
  template <class T>
  Field(std::string_view key, T& target)
      : key_(key), target_(&target), read_([](const Node& n, void* t) { return Read(n, *static_cast<T*>(t)); }) {}

  // A field with its own reading code.
  template <class F>
    requires std::invocable<F&, const Node&>
  static Field Custom(std::string_view key, F& fn) {
    Field f;
    f.key_ = key;
    f.target_ = &fn;
    f.read_ = [](const Node& n, void* t) -> Status { return (*static_cast<F*>(t))(n); };
    return f;
  }

  std::string_view key() const { return key_; }
  Status ReadFrom(const Node& n) const { return read_(n, target_); }

 private:
  Field() = default;
  std::string_view key_;
  void* target_ = nullptr;
  Status (*read_)(const Node&, void*) = nullptr;
};

// Decodes an object's members into the given fields, in the members' order. Null is
// accepted and changes nothing; any other non-object is a type error.
Status DecodeObject(const Node& n, std::initializer_list<Field> fields, std::string_view type_name = "object");

// Parses text and decodes it into a record in one step.
template <class T>
Status Unmarshal(std::string_view text, T& out) {
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  return Read((*doc)->root(), out);
}

}  // namespace tess::json
