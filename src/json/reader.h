#pragma once
// Strict JSON reading. A Document validates the whole input once and keeps simdjson's token
// positions plus one word per token (where a container ends, how many children it has, a
// string's unescaped text). Nodes are small cursors over that index: decoders may visit them
// in any order and any number of times (the polymorphic records read their type member
// first, then everything else), and a subtree nobody reads costs nothing beyond validation.
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::json {

// Deepest nesting of arrays and objects accepted: far deeper than any platform answer,
// and shallow enough for the recursive readers to stay well inside the stack (also with
// sanitizer-sized frames).
inline constexpr int kMaxDepth = 256;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// "string", "number", "object", ... as used in error texts.
std::string_view KindName(Kind k);

namespace detail {
// The validated index of one document, owned by it.
struct Tape {
  const char* text = nullptr;   // the input (padded)
  size_t size = 0;              // of the input
  const uint32_t* index = nullptr;  // where each token starts
  const uint32_t* aux = nullptr;    // per token: see reader.cpp
  uint32_t count = 0;           // tokens
  const std::string_view* escaped = nullptr;  // unescaped strings, numbered from 1 in aux
  bool has_escapes = false;     // whether aux numbers strings at all
};
}  // namespace detail

class Node {
 public:
  struct Member;
  class ElementRange;
  class MemberRange;

  Node() = default;

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsObject() const { return kind_ == Kind::Object; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsString() const { return kind_ == Kind::String; }

  bool AsBool() const { return kind_ == Kind::Bool && tape_->text[tape_->index[pos_]] == 't'; }
  // Unescaped text of a string.
  std::string_view Str() const;
  // Source text of a scalar token (a string with its quotes and escapes as written).
  std::string_view Raw() const;

  // Numbers: an integer that fits, or the value as a double.
  Result<int64_t> ToInt64() const;
  Result<double> ToDouble() const;

  // Arrays and objects (empty ranges for anything else).
  size_t Size() const;
  ElementRange Elements() const;
  MemberRange Members() const;
  // Exact key match; with repeated keys the last one wins, as when decoding into a map.
  std::optional<Node> Find(std::string_view key) const;

  // The value as compact JSON text: white space outside strings removed, every token
  // exactly as written.
  std::string Compact() const;
  void AppendCompact(std::string& out) const;

 private:
  friend class Document;
  Node(const detail::Tape* tape, uint32_t pos);
  // The token after this value (past a container's closing bracket).
  uint32_t After() const { return IsArray() || IsObject() ? tape_->aux[pos_] + 1 : pos_ + 1; }
  std::string_view StringAt(uint32_t pos) const;

  const detail::Tape* tape_ = nullptr;
  uint32_t pos_ = 0;
  Kind kind_ = Kind::Null;
};

struct Node::Member {
  std::string_view key;      // unescaped
  std::string_view raw_key;  // as written, with quotes
  Node value;
};

// Children are read in place; each step jumps over the previous child and its separator.
class Node::ElementRange {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Node n, uint32_t left) : node_(n), left_(left) {}
    const Node& operator*() const { return node_; }
    const Node* operator->() const { return &node_; }
    iterator& operator++() {
      if (--left_ != 0) node_ = Node(node_.tape_, node_.After() + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    Node node_;
    uint32_t left_ = 0;
  };

  ElementRange() = default;
  iterator begin() const { return count_ == 0 ? end() : iterator(first_, count_); }
  iterator end() const { return iterator(); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th element, walking from the first.
  Node operator[](size_t i) const;

 private:
  friend class Node;
  ElementRange(Node first, uint32_t count) : first_(first), count_(count) {}
  Node first_;
  uint32_t count_ = 0;
};

class Node::MemberRange {
 public:
  class iterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const detail::Tape* tape, uint32_t key_pos, uint32_t left) : tape_(tape), left_(left) { Load(key_pos); }
    const Member& operator*() const { return m_; }
    const Member* operator->() const { return &m_; }
    iterator& operator++() {
      if (--left_ != 0) Load(m_.value.After() + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    void Load(uint32_t key_pos);
    const detail::Tape* tape_ = nullptr;
    Member m_;
    uint32_t left_ = 0;
  };

  MemberRange() = default;
  iterator begin() const { return count_ == 0 ? end() : iterator(tape_, first_key_, count_); }
  iterator end() const { return iterator(); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  friend class Node;
  MemberRange(const detail::Tape* tape, uint32_t first_key, uint32_t count)
      : tape_(tape), first_key_(first_key), count_(count) {}
  const detail::Tape* tape_ = nullptr;
  uint32_t first_key_ = 0;
  uint32_t count_ = 0;
};

class Document {
 public:
  // Parses and validates; "unexpected end of JSON input" for empty input. Parse copies the
  // text; ParseOwned takes it over and saves the copy (large answers).
  static Result<std::unique_ptr<Document>> Parse(std::string_view text);
  static Result<std::unique_ptr<Document>> ParseOwned(std::string&& text);

  const Node& root() const { return root_; }
  // The parsed input, without the parser's padding.
  std::string_view Text() const;
  ~Document();

 private:
  friend class Builder;
  Document();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Node root_;
};

// An empty string with the capacity of a freed document's input, when one is waiting:
// reading the next large answer into it reuses memory that is already mapped and touched.
std::string SpareBuffer();

// Checks that text is one JSON value and returns it compacted.
Result<std::string> CompactJson(std::string_view text);

}  // namespace tess::json
