#pragma once
// Compact JSON writing with the conventions the platform's peers expect: members in the
// order the record writes them, map keys in byte order, "<", ">", "&", U+2028 and U+2029
// escaped as \u003c, \u003e, \u0026, \u2028, \u2029, invalid UTF-8 replaced by U+FFFD,
// floating-point numbers in their shortest form, byte lists as Base64.
// A record type takes part by having `void WriteJson(json::Writer&) const`.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/base64.h"
#include "json/raw.h"
#include "json/value.h"

namespace tess::json {

class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Re-emits a raw value compactly; invalid text makes the whole write fail.
  void Raw(const RawJson& raw);
  void RawText(std::string_view compact_valid_json);
  void Base64(const Bytes& bytes);

  // The first error met (an invalid raw value), if any.
  const std::optional<Error>& error() const { return error_; }
  std::string& buffer() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  bool need_comma_ = false;
  bool after_key_ = false;
  std::optional<Error> error_;
};

// Text helpers shared with other writers.
void AppendQuoted(std::string& out, std::string_view s);                 // JSON string with the escaping above
void AppendNumber(std::string& out, double v);                           // shortest form, as Go prints float64
void AppendEscapedRaw(std::string& out, std::string_view compact_json);  // HTML-safe copy

template <class T>
concept Encodable = requires(const T& t, Writer& w) {
  t.WriteJson(w);
};

inline void WriteValue(Writer& w, std::string_view v) { w.String(v); }
inline void WriteValue(Writer& w, const std::string& v) { w.String(v); }
inline void WriteValue(Writer& w, const char* v) { w.String(v); }
inline void WriteValue(Writer& w, bool v) { w.Bool(v); }
inline void WriteValue(Writer& w, int64_t v) { w.Int(v); }
inline void WriteValue(Writer& w, int v) { w.Int(v); }
inline void WriteValue(Writer& w, double v) { w.Double(v); }
inline void WriteValue(Writer& w, const Uuid& v) { w.String(v.String()); }
inline void WriteValue(Writer& w, const Timestamp& v) { w.String(v.Rfc3339()); }
inline void WriteValue(Writer& w, const RawJson& v) {
  if (v.empty())
    w.Null();
  else
    w.Raw(v);
}
inline void WriteValue(Writer& w, const Bytes& v) { w.Base64(v); }
void WriteValue(Writer& w, const Value& v);

template <Encodable T>
void WriteValue(Writer& w, const T& v) {
  v.WriteJson(w);
}
template <class T>
void WriteValue(Writer& w, const std::optional<T>& v);
template <class T>
void WriteValue(Writer& w, const std::vector<T>& v);
template <class T>
void WriteValue(Writer& w, const std::map<std::string, T>& v);
template <class T>
void WriteValue(Writer& w, const std::unique_ptr<T>& v);
template <class T>
void WriteValue(Writer& w, const std::shared_ptr<T>& v);

template <class T>
void WriteValue(Writer& w, const std::optional<T>& v) {
  if (!v)
    w.Null();
  else
    WriteValue(w, *v);
}
template <class T>
void WriteValue(Writer& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& e : v) WriteValue(w, e);
  w.EndArray();
}
template <class T>
void WriteValue(Writer& w, const std::map<std::string, T>& v) {
  w.BeginObject();
  for (const auto& [k, e] : v) {
    w.Key(k);
    WriteValue(w, e);
  }
  w.EndObject();
}
template <class T>
void WriteValue(Writer& w, const std::unique_ptr<T>& v) {
  if (!v)
    w.Null();
  else
    WriteValue(w, *v);
}
template <class T>
void WriteValue(Writer& w, const std::shared_ptr<T>& v) {
  if (!v)
    w.Null();
  else
    WriteValue(w, *v);
}

// What "omitted when empty" means: empty text, zero, false, an absent optional or pointer,
// an empty list, map or raw value. Records are never empty unless they define IsEmptyJson().
inline bool IsEmptyValue(std::string_view v) { return v.empty(); }
inline bool IsEmptyValue(const std::string& v) { return v.empty(); }
inline bool IsEmptyValue(bool v) { return !v; }
inline bool IsEmptyValue(int64_t v) { return v == 0; }
inline bool IsEmptyValue(int v) { return v == 0; }
inline bool IsEmptyValue(double v) { return v == 0; }
inline bool IsEmptyValue(const RawJson& v) { return v.empty(); }
inline bool IsEmptyValue(const Value& v) { return v.IsNull(); }
template <class T>
bool IsEmptyValue(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool IsEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmptyValue(const std::map<std::string, T>& v) {
  return v.empty();
}
template <class T>
bool IsEmptyValue(const std::unique_ptr<T>& v) {
  return !v;
}
template <class T>
bool IsEmptyValue(const std::shared_ptr<T>& v) {
  return !v;
}
// Other types are empty only when they say so through `bool IsEmptyJson() const`.
template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (requires { v.IsEmptyJson(); })
    return v.IsEmptyJson();
  else
    return false;
}

// Writes one object; members are added in call order.
class ObjectWriter {
 public:
  explicit ObjectWriter(Writer& w) : w_(w) { w_.BeginObject(); }
  ~ObjectWriter() { w_.EndObject(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <class T>
  ObjectWriter& Always(std::string_view key, const T& v) {
    w_.Key(key);
    WriteValue(w_, v);
    return *this;
  }
  template <class T>
  ObjectWriter& OmitEmpty(std::string_view key, const T& v) {
    if (!IsEmptyValue(v)) Always(key, v);
    return *this;
  }
  Writer& writer() { return w_; }

 private:
  Writer& w_;
};

// Encodes any writable value as compact JSON; fails only on an invalid raw value.
template <class T>
Result<std::string> Marshal(const T& v) {
  Writer w;
  WriteValue(w, v);
  if (w.error()) return Fail(*w.error());
  return w.Take();
}

}  // namespace tess::json
