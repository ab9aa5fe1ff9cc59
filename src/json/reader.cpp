#include "json/reader.h"

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstring>
#include <vector>

namespace tess::json {
namespace od = simdjson::ondemand;

namespace {

// Far deeper than any platform answer, and shallow enough for the recursive builder
// to stay well inside the stack (also with sanitizer-sized frames).
constexpr int kMaxDepth = 256;

// Bump allocator for the tree; nodes never outlive their document.
class Arena {
 public:
  template <class T>
  T* AllocArray(size_t n) {
    size_t bytes = n * sizeof(T);
    size_t align = alignof(T);
    size_t start = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || start + bytes > cap_) {
      size_t size = bytes > kBlock / 4 ? bytes : kBlock;
      blocks_.emplace_back(new std::byte[size]);
      cap_ = size;
      start = 0;
    }
    used_ = start + bytes;
    return reinterpret_cast<T*>(blocks_.back().get() + start);
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The parser returns the token text plainly for values and wrapped for documents.
std::string_view Token(std::string_view s) { return TrimRight(s); }
std::string_view Token(simdjson::simdjson_result<std::string_view> r) {
  std::string_view s;
  if (std::move(r).get(s)) return {};
  return TrimRight(s);
}

// A string token without escapes or control characters reads as its own bytes, so it can
// be used in place instead of being copied out by the parser. (UTF-8 was checked already.)
bool PlainString(std::string_view raw) {
  if (raw.size() < 2 || raw.back() != '"') return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + 1;
  size_t n = raw.size() - 2;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a control character is one whose minimum with 0x1f is itself.
  const __m128i controls = _mm_set1_epi8(0x1f), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controls), v), _mm_cmpeq_epi8(v, backslash));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  unsigned char bad = 0;
  for (; i < n; ++i) bad |= static_cast<unsigned char>((p[i] < 0x20) | (p[i] == '\\'));
  return bad == 0;
}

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

// Length of a raw key or string body starting after its opening quote.
size_t RawStringLength(const char* p) {
  size_t i = 0;
  while (p[i] != '"') i += p[i] == '\\' ? 2 : 1;
  return i;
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
  od::parser parser;
  Arena arena;
  Node root;
};

class Builder {
 public:
  explicit Builder(Arena& arena) : arena_(arena) {}

  Status Value(od::value v, Node& out, int depth) {
    od::json_type type;
    if (auto e = v.type().get(type)) return Fail(FromSimdjson(e));
    switch (type) {
      case od::json_type::object: {
        od::object obj;
        if (auto e = v.get_object().get(obj)) return Fail(FromSimdjson(e));
        return Object(obj, out, depth);
      }
      case od::json_type::array: {
        od::array arr;
        if (auto e = v.get_array().get(arr)) return Fail(FromSimdjson(e));
        return Array(arr, out, depth);
      }
      case od::json_type::string: {
        out.kind_ = Kind::String;
        out.raw_ = Token(v.raw_json_token());
        if (PlainString(out.raw_)) {
          out.str_ = out.raw_.substr(1, out.raw_.size() - 2);
          return Ok();
        }
        if (auto e = v.get_string().get(out.str_)) return Fail(FromSimdjson(e));
        return Ok();
      }
      case od::json_type::number: {
        out.kind_ = Kind::Number;
        out.raw_ = Token(v.raw_json_token());
        if (!ValidNumber(out.raw_)) return Fail("invalid JSON: invalid number " + std::string(out.raw_));
        return Ok();
      }
      case od::json_type::boolean: {
        out.kind_ = Kind::Bool;
        out.raw_ = Token(v.raw_json_token());
        if (auto e = v.get_bool().get(out.flag_)) return Fail(FromSimdjson(e));
        return Ok();
      }
      case od::json_type::null: {
        out.kind_ = Kind::Null;
        bool is_null = false;
        if (auto e = v.is_null().get(is_null)) return Fail(FromSimdjson(e));
        if (!is_null) return Fail("invalid JSON: invalid literal " + std::string(Token(v.raw_json_token())));
        return Ok();
      }
    }
    return Fail("invalid JSON: unknown value type");
  }

  Status Object(od::object& obj, Node& out, int depth) {
    if (depth > kMaxDepth) return Fail("invalid JSON: exceeded max depth");
    size_t start = members_.size();
    for (auto result : obj) {
      od::field field;
      if (auto e = std::move(result).get(field)) return Fail(FromSimdjson(e));
      Node::Member m;
      const char* raw = field.key().raw();
      m.raw_key = std::string_view(raw - 1, RawStringLength(raw) + 2);
      if (auto e = field.unescaped_key().get(m.key)) return Fail(FromSimdjson(e));
      if (auto s = Value(field.value(), m.value, depth + 1); !s) return s;
      members_.push_back(m);
    }
    size_t n = members_.size() - start;
    auto* block = arena_.AllocArray<Node::Member>(n);
    std::uninitialized_copy(members_.begin() + static_cast<ptrdiff_t>(start), members_.end(), block);
    members_.resize(start);
    out.kind_ = Kind::Object;
    out.count_ = static_cast<uint32_t>(n);
    out.children_ = block;
    return Ok();
  }

  Status Array(od::array& arr, Node& out, int depth) {
    if (depth > kMaxDepth) return Fail("invalid JSON: exceeded max depth");
    size_t start = nodes_.size();
    for (auto result : arr) {
      od::value v;
      if (auto e = std::move(result).get(v)) return Fail(FromSimdjson(e));
      Node child;
      if (auto s = Value(v, child, depth + 1); !s) return s;
      nodes_.push_back(child);
    }
    size_t n = nodes_.size() - start;
    auto* block = arena_.AllocArray<Node>(n);
    std::uninitialized_copy(nodes_.begin() + static_cast<ptrdiff_t>(start), nodes_.end(), block);
    nodes_.resize(start);
    out.kind_ = Kind::Array;
    out.count_ = static_cast<uint32_t>(n);
    out.children_ = block;
    return Ok();
  }

  // A document whose root is a scalar has its own accessors in the parser.
  Status Scalar(od::document& doc, od::json_type type, Node& out) {
    switch (type) {
      case od::json_type::string: {
        out.kind_ = Kind::String;
        out.raw_ = Token(doc.raw_json_token());
        if (auto e = doc.get_string().get(out.str_)) return Fail(FromSimdjson(e));
        return Ok();
      }
      case od::json_type::number:
        out.kind_ = Kind::Number;
        out.raw_ = Token(doc.raw_json_token());
        if (!ValidNumber(out.raw_)) return Fail("invalid JSON: invalid number " + std::string(out.raw_));
        return Ok();
      case od::json_type::boolean:
        out.kind_ = Kind::Bool;
        out.raw_ = Token(doc.raw_json_token());
        if (auto e = doc.get_bool().get(out.flag_)) return Fail(FromSimdjson(e));
        return Ok();
      case od::json_type::null:
        // The parser's own check refuses a root null followed by blanks; the token is plain.
        out.kind_ = Kind::Null;
        out.raw_ = Token(doc.raw_json_token());
        if (out.raw_ != "null") return Fail("invalid JSON: invalid literal " + std::string(out.raw_));
        return Ok();
      default:
        return Fail("invalid JSON: unknown value type");
    }
  }

 private:
  Arena& arena_;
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
  // The parser reads a little past the end; give it zeroed room.
  impl.text.append(simdjson::SIMDJSON_PADDING, '\0');
  simdjson::padded_string_view input(impl.text.data(), size, impl.text.size());

  bool blank = true;
  for (size_t i = 0; i < size && blank; ++i) {
    char c = impl.text[i];
    blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  if (blank) return Fail("unexpected end of JSON input");

  od::document d;
  if (auto e = impl.parser.iterate(input).get(d)) return Fail(FromSimdjson(e));
  od::json_type type;
  if (auto e = d.type().get(type)) return Fail(FromSimdjson(e));
  Builder b(impl.arena);
  if (type == od::json_type::object) {
    od::object obj;
    if (auto e = d.get_object().get(obj)) return Fail(FromSimdjson(e));
    if (auto s = b.Object(obj, impl.root, 1); !s) return Fail(s.error());
  } else if (type == od::json_type::array) {
    od::array arr;
    if (auto e = d.get_array().get(arr)) return Fail(FromSimdjson(e));
    if (auto s = b.Array(arr, impl.root, 1); !s) return Fail(s.error());
  } else {
    if (auto s = b.Scalar(d, type, impl.root); !s) return Fail(s.error());
    const char* p = impl.root.raw_.data() + impl.root.raw_.size();
    const char* end = impl.text.data() + size;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p != end) return Fail("invalid JSON: invalid character after top-level value");
    doc->root_ = &impl.root;
    return doc;
  }
  // Anything left after the root value (the parser answers "out of bounds" at the end).
  const char* rest = nullptr;
  if (!d.current_location().get(rest)) return Fail("invalid JSON: invalid character after top-level value");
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

Result<int64_t> Node::ToInt64() const {
  if (kind_ != Kind::Number) return Fail("json: value is not a number");
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(raw_.data(), raw_.data() + raw_.size(), v);
  if (ec != std::errc() || ptr != raw_.data() + raw_.size())
    return Fail("json: number " + std::string(raw_) + " is not a 64-bit integer");
  return v;
}

Result<double> Node::ToDouble() const {
  if (kind_ != Kind::Number) return Fail("json: value is not a number");
  double v = 0;
  auto [ptr, ec] = std::from_chars(raw_.data(), raw_.data() + raw_.size(), v);
  if (ec != std::errc() || ptr != raw_.data() + raw_.size())
    return Fail("json: number " + std::string(raw_) + " is out of range");
  return v;
}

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
