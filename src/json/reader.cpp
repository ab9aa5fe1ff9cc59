#include "json/reader.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace tess::json {
namespace {

// Bump allocator for the tree and for unescaped strings; nothing outlives its document.
class Arena {
 public:
  template <class T>
  T* AllocArray(size_t n) {
    return reinterpret_cast<T*>(Alloc(n * sizeof(T), alignof(T)));
  }
  std::byte* Alloc(size_t bytes, size_t align) {
    size_t start = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || start + bytes > cap_) {
      size_t size = bytes > kBlock / 4 ? bytes : kBlock;
      blocks_.emplace_back(new std::byte[size]);
      cap_ = size;
      start = 0;
    }
    used_ = start + bytes;
    return blocks_.back().get() + start;
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ValidNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && IsDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  return i == n;
}

Error FromSimdjson(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::UNCLOSED_STRING:
      return Error{"unexpected end of JSON input"};
    case simdjson::DEPTH_ERROR:
      return Error{"invalid JSON: exceeded max depth"};
    default:
      break;
  }
  std::string m = "invalid JSON: ";
  std::string_view text = simdjson::error_message(e);
  // simdjson's texts read as sentences; keep one clause.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  m.append(text);
  return Error{m};
}

const Error kEnd{"unexpected end of JSON input"};

// simdjson's first stage in the kernel it chose for this CPU. Kept per thread and grown to
// the largest input so far: its index array is address space, touched only as far as a
// document has tokens.
Result<simdjson::internal::dom_parser_implementation*> Stage1For(size_t size) {
  thread_local std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
  if (!stage1) {
    if (auto e = simdjson::get_active_implementation()->create_dom_parser_implementation(size, kMaxDepth + 1, stage1))
      return Fail(FromSimdjson(e));
  } else if (stage1->capacity() < size) {
    if (auto e = stage1->set_capacity(size)) return Fail(FromSimdjson(e));
  }
  return stage1.get();
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

struct Document::Impl {
  std::string text;  // input plus the parser's padding
  size_t size = 0;   // of the input
  Arena arena;
  Node root;
};

// simdjson's first stage, in the fastest kernel this CPU runs (its own run-time choice),
// validates UTF-8 and strings and finds where every token starts. The tree is built from
// those positions, so every token keeps its source text (raw values are re-emitted as
// written) and strings without escapes are used in place.
class Builder {
 public:
  Builder(Arena& arena, const simdjson::internal::dom_parser_implementation& stage1, std::string_view text)
      : arena_(arena),
        stage1_(stage1),
        text_(text),
        index_(stage1.structural_indexes.get()),
        count_(stage1.n_structural_indexes) {}

  Status Root(Node& out) {
    if (auto s = Value(out, 1); !s) return s;
    if (next_ != count_) return Fail("invalid JSON: invalid character after top-level value");
    return Ok();
  }

 private:
  bool AtEnd() const { return next_ >= count_; }
  char Peek() const { return text_[index_[next_]]; }
  // The source text from the current token up to the next one, blanks removed.
  std::string_view TokenText() const {
    size_t begin = index_[next_];
    size_t end = next_ + 1 < count_ ? index_[next_ + 1] : text_.size();
    while (end > begin && IsBlank(text_[end - 1])) --end;
    return text_.substr(begin, end - begin);
  }

  // A string token: its source text and its unescaped text (in place when it has no escape).
  Status String(std::string_view& raw, std::string_view& str) {
    raw = TokenText();
    if (raw.size() < 2 || raw.back() != '"') return Fail("invalid JSON: invalid string");
    std::string_view body = raw.substr(1, raw.size() - 2);
    if (std::memchr(body.data(), '\\', body.size()) == nullptr) {
      str = body;
    } else {
      auto* dst = reinterpret_cast<uint8_t*>(arena_.Alloc(body.size() + simdjson::SIMDJSON_PADDING, 1));
      const uint8_t* end = stage1_.parse_string(reinterpret_cast<const uint8_t*>(raw.data()) + 1, dst);
      if (end == nullptr) return Fail("invalid JSON: invalid escape in string");
      str = std::string_view(reinterpret_cast<const char*>(dst), static_cast<size_t>(end - dst));
    }
    ++next_;
    return Ok();
  }

  Status Value(Node& out, int depth) {
    if (AtEnd()) return Fail(kEnd);
    switch (Peek()) {
      case '{':
        return Object(out, depth);
      case '[':
        return Array(out, depth);
      case '"':
        out.kind_ = Kind::String;
        return String(out.raw_, out.str_);
      case 't':
      case 'f':
      case 'n': {
        out.raw_ = TokenText();
        if (out.raw_ == "true" || out.raw_ == "false") {
          out.kind_ = Kind::Bool;
          out.flag_ = out.raw_[0] == 't';
        } else if (out.raw_ == "null") {
          out.kind_ = Kind::Null;
        } else {
          return Fail("invalid JSON: invalid literal " + std::string(out.raw_));
        }
        ++next_;
        return Ok();
      }
      default:
        out.kind_ = Kind::Number;
        out.raw_ = TokenText();
        if (!ValidNumber(out.raw_))
          return Fail("invalid JSON: invalid character " + std::string(out.raw_.substr(0, 1)));
        ++next_;
        return Ok();
    }
  }

  // After an element: "," goes on (true), the closing character ends (false).
  Result<bool> Separator(char close) {
    if (AtEnd()) return Fail(kEnd);
    char c = Peek();
    ++next_;
    if (c == ',') return true;
    if (c == close) return false;
    return Fail(std::string("invalid JSON: expected ',' or '") + close + "'");
  }

  Status Object(Node& out, int depth) {
    if (depth > kMaxDepth) return Fail("invalid JSON: exceeded max depth");
    ++next_;
    size_t start = members_.size();
    if (!AtEnd() && Peek() == '}') {
      ++next_;
    } else {
      for (bool more = true; more;) {
        if (AtEnd()) return Fail(kEnd);
        if (Peek() != '"') return Fail("invalid JSON: expected a string key");
        Node::Member m;
        if (auto s = String(m.raw_key, m.key); !s) return s;
        if (AtEnd()) return Fail(kEnd);
        if (Peek() != ':') return Fail("invalid JSON: expected ':' after a key");
        ++next_;
        if (auto s = Value(m.value, depth + 1); !s) return s;
        members_.push_back(m);
        auto sep = Separator('}');
        if (!sep) return Fail(sep.error());
        more = *sep;
      }
    }
    return Seal(out, Kind::Object, members_, start);
  }

  Status Array(Node& out, int depth) {
    if (depth > kMaxDepth) return Fail("invalid JSON: exceeded max depth");
    ++next_;
    size_t start = nodes_.size();
    if (!AtEnd() && Peek() == ']') {
      ++next_;
    } else {
      for (bool more = true; more;) {
        Node child;
        if (auto s = Value(child, depth + 1); !s) return s;
        nodes_.push_back(child);
        auto sep = Separator(']');
        if (!sep) return Fail(sep.error());
        more = *sep;
      }
    }
    return Seal(out, Kind::Array, nodes_, start);
  }

  // Moves the children gathered since `start` into the arena, as the node's own.
  template <class T>
  Status Seal(Node& out, Kind kind, std::vector<T>& gathered, size_t start) {
    size_t n = gathered.size() - start;
    T* block = arena_.AllocArray<T>(n);
    std::uninitialized_copy(gathered.begin() + static_cast<ptrdiff_t>(start), gathered.end(), block);
    gathered.resize(start);
    out.kind_ = kind;
    out.count_ = static_cast<uint32_t>(n);
    out.children_ = block;
    return Ok();
  }

  Arena& arena_;
  const simdjson::internal::dom_parser_implementation& stage1_;
  std::string_view text_;
  const uint32_t* index_;
  uint32_t count_;
  uint32_t next_ = 0;
  std::vector<Node> nodes_;
  std::vector<Node::Member> members_;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

std::string_view Document::Text() const { return std::string_view(impl_->text.data(), impl_->size); }

Result<std::unique_ptr<Document>> Document::Parse(std::string_view text) {
  std::string copy;
  copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  copy.append(text);
  return ParseOwned(std::move(copy));
}

Result<std::unique_ptr<Document>> Document::ParseOwned(std::string&& text) {
  std::unique_ptr<Document> doc(new Document());
  Impl& impl = *doc->impl_;
  size_t size = text.size();
  impl.size = size;
  impl.text = std::move(text);
  // The kernels read a little past the end; give them zeroed room.
  impl.text.append(simdjson::SIMDJSON_PADDING, '\0');

  bool blank = true;
  for (size_t i = 0; i < size && blank; ++i) blank = IsBlank(impl.text[i]);
  if (blank) return Fail(kEnd);

  auto stage1 = Stage1For(size);
  if (!stage1) return Fail(stage1.error());
  const auto* bytes = reinterpret_cast<const uint8_t*>(impl.text.data());
  if (auto e = (*stage1)->stage1(bytes, size, simdjson::stage1_mode::regular)) return Fail(FromSimdjson(e));
  Builder b(impl.arena, **stage1, std::string_view(impl.text.data(), size));
  if (auto s = b.Root(impl.root); !s) return Fail(s.error());
  doc->root_ = &impl.root;
  return doc;
}

std::span<const Node> Node::Elements() const {
  if (kind_ != Kind::Array) return {};
  return {static_cast<const Node*>(children_), count_};
}

std::span<const Node::Member> Node::Members() const {
  if (kind_ != Kind::Object) return {};
  return {static_cast<const Member*>(children_), count_};
}

const Node* Node::Find(std::string_view key) const {
  const Node* found = nullptr;
  for (const Member& m : Members())
    if (m.key == key) found = &m.value;
  return found;
}

namespace {

// A number token as T, when it is exactly one.
template <class T>
Result<T> NumberAs(Kind kind, std::string_view raw, std::string_view otherwise) {
  if (kind != Kind::Number) return Fail("json: value is not a number");
  T v{};
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || ptr != raw.data() + raw.size())
    return Fail("json: number " + std::string(raw) + std::string(otherwise));
  return v;
}

}  // namespace

Result<int64_t> Node::ToInt64() const { return NumberAs<int64_t>(kind_, raw_, " is not a 64-bit integer"); }
Result<double> Node::ToDouble() const { return NumberAs<double>(kind_, raw_, " is out of range"); }

void Node::AppendCompact(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += flag_ ? "true" : "false";
      return;
    case Kind::Number:
    case Kind::String:
      out += raw_;
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Node& e : Elements()) {
        if (!first) out += ',';
        first = false;
        e.AppendCompact(out);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const Member& m : Members()) {
        if (!first) out += ',';
        first = false;
        out += m.raw_key;
        out += ':';
        m.value.AppendCompact(out);
      }
      out += '}';
      return;
    }
  }
}

std::string Node::Compact() const {
  std::string s;
  AppendCompact(s);
  return s;
}

Result<std::string> CompactJson(std::string_view text) {
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  return (*doc)->root().Compact();
}

}  // namespace tess::json
