#pragma once
// Strict JSON reading. A Document parses and validates the whole input once and exposes it
// as a tree of Nodes that decoders may visit in any order and any number of times (the
// polymorphic records read their type member first, then everything else).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// "string", "number", "object", ... as used in error texts.
std::string_view KindName(Kind k);

class Node {
 public:
  struct Member;

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsObject() const { return kind_ == Kind::Object; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsString() const { return kind_ == Kind::String; }

  bool AsBool() const { return flag_; }
  // Unescaped text of a string.
  std::string_view Str() const { return str_; }
  // Source text of a scalar token (a string with its quotes and escapes as written).
  std::string_view Raw() const { return raw_; }

  // Numbers: an integer that fits, or the value as a double.
  Result<int64_t> ToInt64() const;
  Result<double> ToDouble() const;

  // Arrays and objects.
  size_t Size() const { return count_; }
  std::span<const Node> Elements() const;
  std::span<const Member> Members() const;
  // Exact key match; with repeated keys the last one wins, as when decoding into a map.
  const Node* Find(std::string_view key) const;

  // The value as compact JSON text: white space outside strings removed, every token
  // exactly as written.
  std::string Compact() const;
  void AppendCompact(std::string& out) const;

 private:
  friend class Builder;
  friend class Document;
  Kind kind_ = Kind::Null;
  bool flag_ = false;
  uint32_t count_ = 0;
  std::string_view raw_;
  std::string_view str_;
  const void* children_ = nullptr;
};

struct Node::Member {
  std::string_view key;  // unescaped
  std::string_view raw_key;  // as written, with quotes
  Node value;
};

class Document {
 public:
  // Parses and validates; "unexpected end of JSON input" for empty input. Parse copies the
  // text; ParseOwned takes it over and saves the copy (large answers).
  static Result<std::unique_ptr<Document>> Parse(std::string_view text);
  static Result<std::unique_ptr<Document>> ParseOwned(std::string&& text);

  const Node& root() const { return *root_; }
  // The parsed input, without the parser's padding.
  std::string_view Text() const;
  ~Document();

 private:
  Document();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const Node* root_ = nullptr;
};

// Checks that text is one JSON value and returns it compacted.
Result<std::string> CompactJson(std::string_view text);

}  // namespace tess::json
