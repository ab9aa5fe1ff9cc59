/*
 * Holds one JSON value in a std::variant that owns nested arrays and objects by value, so copying
 * a Value copies its whole subtree. Test the kind first: the As methods use std::get, which throws
 * std::bad_variant_access on a mismatch.
 */
#pragma once
// A generic JSON value ("any JSON value" fields): objects keep keys in byte order, numbers
// are 64-bit floating-point values.
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tess::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;

  // Starts as null, because a variant default-constructs its first alternative.
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  // Without this overload a string literal would become a bool, since pointer-to-bool conversion
  // ranks above building a std::string.
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsNumber() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsArray() const { return std::holds_alternative<Array>(v_); }
  bool IsObject() const { return std::holds_alternative<Object>(v_); }

  bool AsBool() const { return std::get<bool>(v_); }
  double AsNumber() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  // Compares kind, then contents recursively; a NaN number makes a value unequal to itself.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

}  // namespace tess::json
