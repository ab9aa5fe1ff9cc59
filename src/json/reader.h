#pragma once
// Strict JSON reading. A Document validates the whole input once and keeps simdjson's token
// positions plus one word per token (where a container ends, how many children it has,
// whether a string has escapes). Nodes are small cursors over that index: decoders may visit
// them in any order and any number of times (the polymorphic records read their type member
// first, then everything else), and a subtree nobody reads costs nothing beyond validation.
// A string with escapes is unescaped when first read, so reading a node is not thread-safe:
// a document belongs to one thread at a time.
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
struct Strings;  // a document's unescaped strings, made as they are first read
// The validated index of one document, owned by it.
struct Tape {
  const char* text = nullptr;       // the input (padded)
  size_t size = 0;                  // of the input
  const uint32_t* index = nullptr;  // where each token starts
  uint32_t* aux = nullptr;          // per token: see reader.cpp (a string's word changes when first read)
  uint32_t count = 0;               // tokens
  bool has_escapes = false;         // whether aux marks strings at all
  Strings* strings = nullptr;
};
// The unescaped text of the string token at `pos`, whose word says it has escapes.
std::string_view Unescaped(const Tape& tape, uint32_t pos);
}  // namespace detail

class Node {
 public:
  struct Member;
  template <class T>
  class ChildRange;
  using ElementRange = ChildRange<Node>;
  using MemberRange = ChildRange<Member>;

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
  // The child that starts at token `pos`, and the one after a child.
  static void Load(const detail::Tape* tape, uint32_t pos, Node& out) { out = Node(tape, pos); }
  static void Load(const detail::Tape* tape, uint32_t key_pos, Member& out);
  static void LoadNext(Node& n) { Load(n.tape_, n.After() + 1, n); }
  static void LoadNext(Member& m);

  const detail::Tape* tape_ = nullptr;
  uint32_t pos_ = 0;
  Kind kind_ = Kind::Null;
};

struct Node::Member {
  std::string_view key;      // unescaped
  std::string_view raw_key;  // as written, with quotes
  Node value;
};

inline void Node::LoadNext(Member& m) { Load(m.value.tape_, m.value.After() + 1, m); }

// The elements (T = Node) or members (T = Member) of a container, read in place: each step
// jumps over the previous child and its separator.
template <class T>
class Node::ChildRange {
 public:
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const detail::Tape* tape, uint32_t first, uint32_t left) : left_(left) { Node::Load(tape, first, child_); }
    const T& operator*() const { return child_; }
    const T* operator->() const { return &child_; }
    iterator& operator++() {
      if (--left_ != 0) Node::LoadNext(child_);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    T child_{};
    uint32_t left_ = 0;
  };

  ChildRange() = default;
  iterator begin() const { return count_ == 0 ? end() : iterator(tape_, first_, count_); }
  iterator end() const { return iterator(); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th child, walking from the first.
  T operator[](size_t i) const {
    auto it = begin();
    for (; i > 0; --i) ++it;
    return *it;
  }

 private:
  friend class Node;
  ChildRange(const detail::Tape* tape, uint32_t first, uint32_t count) : tape_(tape), first_(first), count_(count) {}
  const detail::Tape* tape_ = nullptr;
  uint32_t first_ = 0;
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
