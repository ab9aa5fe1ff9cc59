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
#include "json/escapes.h"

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
  bool key_escapes = false;         // whether any key has escapes (else keys' words are not read)
  Strings* strings = nullptr;
};
// The unescaped text of the string token at `pos`, whose word says it has escapes.
std::string_view Unescaped(const Tape& tape, uint32_t pos);

// A colon's word when its key is too long for the word to hold its length.
inline constexpr uint32_t kLongKey = UINT32_MAX;

// The kind of a value by its first byte.
inline constexpr auto kKindOf = [] {
  struct Table {
    Kind kinds[256];
  } t{};
  for (auto& k : t.kinds) k = Kind::Number;
  t.kinds[static_cast<unsigned char>('{')] = Kind::Object;
  t.kinds[static_cast<unsigned char>('[')] = Kind::Array;
  t.kinds[static_cast<unsigned char>('"')] = Kind::String;
  t.kinds[static_cast<unsigned char>('t')] = t.kinds[static_cast<unsigned char>('f')] = Kind::Bool;
  t.kinds[static_cast<unsigned char>('n')] = Kind::Null;
  return t;
}();
inline Kind KindOf(char c) { return kKindOf.kinds[static_cast<unsigned char>(c)]; }

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The source text of token i: from where it starts to where the next one starts (the
// input's end for the last), blanks removed.
inline std::string_view TokenText(const Tape& tape, uint32_t i) {
  const size_t begin = tape.index[i];
  size_t end = i + 1 < tape.count ? tape.index[i + 1] : tape.size;
  while (end > begin && IsBlank(tape.text[end - 1])) --end;
  return std::string_view(tape.text + begin, end - begin);
}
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
  // A hint for a walk over large elements of an array: asks the processor to start loading
  // the element after this one (its index and the first bytes of its text), so that they are
  // in cache when the walk gets there. Does nothing after the last.
  void PrefetchNext() const;

  // The value as compact JSON text: white space outside strings removed, every token
  // exactly as written.
  std::string Compact() const;
  void AppendCompact(std::string& out) const;

 private:
  friend class Document;
  Node(const detail::Tape* tape, uint32_t pos);
  Node(const detail::Tape* tape, uint32_t pos, Kind kind) : tape_(tape), pos_(pos), kind_(kind) {}
  // The token after this value (past a container's closing bracket).
  uint32_t After() const { return IsArray() || IsObject() ? tape_->aux[pos_] + 1 : pos_ + 1; }
  std::string_view StringAt(uint32_t pos) const;
  // The child that starts at token `pos`, and the one after a child.
  static void Load(const detail::Tape* tape, uint32_t pos, Node& out) { out = Node(tape, pos); }
  static void Load(const detail::Tape* tape, uint32_t key_pos, Member& out);
  // Moves to the next child of the container closed at token `close`; false past the last.
  static bool LoadNext(Node& n, uint32_t close) { return LoadAfter(n.tape_, n.After(), close, n); }
  static bool LoadNext(Member& m, uint32_t close);
  template <class T>
  static bool LoadAfter(const detail::Tape* tape, uint32_t after, uint32_t close, T& out) {
    if (after == close) return false;
    Load(tape, after + 1, out);
    return true;
  }

  const detail::Tape* tape_ = nullptr;
  uint32_t pos_ = 0;
  Kind kind_ = Kind::Null;
};

struct Node::Member {
  std::string_view key;      // unescaped
  std::string_view raw_key;  // as written, with quotes
  Node value;
};

inline bool Node::LoadNext(Member& m, uint32_t close) { return LoadAfter(m.value.tape_, m.value.After(), close, m); }

// What every walk runs for every value: kept here, where the walks can have it inline.
inline Node::Node(const detail::Tape* tape, uint32_t pos)
    : tape_(tape), pos_(pos), kind_(detail::KindOf(tape->text[tape->index[pos]])) {}

inline std::string_view Node::Raw() const {
  if (tape_ == nullptr) return "null";
  return detail::TokenText(*tape_, pos_);
}

inline std::string_view Node::StringAt(uint32_t pos) const {
  if (tape_->has_escapes && tape_->aux[pos] != 0) return detail::Unescaped(*tape_, pos);
  const std::string_view raw = detail::TokenText(*tape_, pos);
  return std::string_view(raw.data() + 1, raw.size() - 2);
}

inline std::string_view Node::Str() const { return kind_ == Kind::String ? StringAt(pos_) : std::string_view(); }

inline void Node::Load(const detail::Tape* tape, uint32_t key_pos, Member& out) {
  const char* text = tape->text;
  const uint32_t begin = tape->index[key_pos];
  if (const uint32_t word = tape->aux[key_pos + 1]; word != detail::kLongKey) {
    // The key's length and the value's kind, from the colon's word: the input itself is
    // only read when a key's text is compared.
    out.raw_key = std::string_view(text + begin, word >> 3);
    out.value = Node(tape, key_pos + 2, static_cast<Kind>(word & 7));
  } else {
    out.raw_key = detail::TokenText(*tape, key_pos);
    out.value = Node(tape, key_pos + 2);
  }
  const bool escaped = tape->key_escapes && tape->aux[key_pos] != 0;
  out.key = escaped ? detail::Unescaped(*tape, key_pos)
                    : std::string_view(out.raw_key.data() + 1, out.raw_key.size() - 2);
}

// The elements (T = Node) or members (T = Member) of a container, read in place: each step
// jumps over the previous child and its separator, and the walk ends at the container's
// close (its count, kept at the close, is only read when asked for).
template <class T>
class Node::ChildRange {
 public:
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const detail::Tape* tape, uint32_t first, uint32_t close) : close_(close), live_(true) {
      Node::Load(tape, first, child_);
    }
    const T& operator*() const { return child_; }
    const T* operator->() const { return &child_; }
    iterator& operator++() {
      live_ = Node::LoadNext(child_, close_);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    // Meant for comparing with end().
    bool operator==(const iterator& o) const { return live_ == o.live_; }

   private:
    T child_{};
    uint32_t close_ = 0;
    bool live_ = false;
  };

  ChildRange() = default;
  iterator begin() const { return empty() ? end() : iterator(tape_, first_, close_); }
  iterator end() const { return iterator(); }
  size_t size() const { return empty() ? 0 : tape_->aux[close_]; }
  bool empty() const { return first_ == close_; }
  // The i-th child, walking from the first.
  T operator[](size_t i) const {
    auto it = begin();
    for (; i > 0; --i) ++it;
    return *it;
  }

 private:
  friend class Node;
  ChildRange(const detail::Tape* tape, uint32_t first, uint32_t close) : tape_(tape), first_(first), close_(close) {}
  const detail::Tape* tape_ = nullptr;
  uint32_t first_ = 0;
  uint32_t close_ = 0;  // the closing bracket's token; first_ == close_ when empty
};

class Document {
 public:
  // Parses and validates; "unexpected end of JSON input" for empty input. Parse copies the
  // text; ParseOwned takes it over and saves the copy (large answers).
  static Result<std::unique_ptr<Document>> Parse(std::string_view text);
  // `scan`, when it saw every byte of the text as it was copied in, spares reading the text
  // again for its backslashes.
  static Result<std::unique_ptr<Document>> ParseOwned(std::string&& text, EscapeScan&& scan = EscapeScan());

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
