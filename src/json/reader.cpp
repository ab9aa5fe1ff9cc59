#include "json/reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/prefault.h"
#include "json/escapes.h"

namespace tess::json {
namespace {

// Bump allocator for unescaped strings; nothing outlives its document.
class Arena {
 public:
  char* Alloc(size_t bytes) {
    if (blocks_.empty() || used_ + bytes > cap_) {
      size_t size = bytes > kBlock / 4 ? bytes : kBlock;
      blocks_.emplace_back(new char[size]);
      cap_ = size;
      used_ = 0;
    }
    char* p = blocks_.back().get() + used_;
    used_ += bytes;
    return p;
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t cap_ = 0;
};

using detail::IsBlank;
using detail::KindOf;
using detail::kLongKey;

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
    case simdjson::UNCLOSED_STRING: return Error{"unexpected end of JSON input"};
    case simdjson::DEPTH_ERROR: return Error{"invalid JSON: exceeded max depth"};
    default: break;
  }
  std::string m = "invalid JSON: ";
  std::string_view text = simdjson::error_message(e);
  // simdjson's texts read as sentences; keep one clause.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  m.append(text);
  return Error{m};
}

const Error kEnd{"unexpected end of JSON input"};

// The source text of token i: from where it starts to where the next one starts (the
// input's end for the last), blanks removed (detail::TokenText for a document's tape).
inline std::string_view TokenText(const char* text, size_t size, const uint32_t* index, uint32_t count, uint32_t i) {
  const size_t begin = index[i];
  size_t end = i + 1 < count ? index[i + 1] : size;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string_view(text + begin, end - begin);
}

// A string's word once it is known to hold escapes, until it is first read.
constexpr uint32_t kEscaped = UINT32_MAX;

// simdjson's first stage in the kernel it chose for this CPU, and the word per token that the
// validation adds. A document holds one while it lives; freed ones wait in a small pool, so
// that a run of pages reuses memory that is already mapped and touched.
struct Index {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
  std::unique_ptr<uint32_t[]> aux;
  size_t aux_capacity = 0;
};

class IndexPool {
 public:
  static IndexPool& Get() {
    static IndexPool* pool = new IndexPool();  // never destroyed: documents may outlive statics
    return *pool;
  }
  std::unique_ptr<Index> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return std::make_unique<Index>();
    auto index = std::move(free_.back());
    free_.pop_back();
    return index;
  }
  void Give(std::unique_ptr<Index> index) {
    // A huge answer's index is not worth keeping mapped.
    if (!index->stage1 || index->stage1->capacity() > kKeepBytes) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.size() < kKeep) free_.push_back(std::move(index));
  }
  std::string TakeText() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out = std::move(text_);
    text_ = std::string();
    out.clear();
    return out;
  }
  void GiveText(std::string&& text) {
    if (text.capacity() > kKeepBytes) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (text.capacity() > text_.capacity()) text_ = std::move(text);
  }

 private:
  static constexpr size_t kKeep = 2;
  static constexpr size_t kKeepBytes = 64u << 20;
  std::mutex mu_;
  std::vector<std::unique_ptr<Index>> free_;
  std::string text_;  // the largest freed input
};

// Pages of a listing differ a little in size: an index is made an eighth larger than its
// first input (address space, untouched until used) and grows by half, so that it is not
// mapped afresh for each page.
constexpr size_t WithRoom(size_t n) { return std::max(n, std::min<size_t>(n + n / 8, UINT32_MAX - 64)); }

Status Prepare(Index& index, size_t size) {
  if (!index.stage1) {
    if (auto e = simdjson::get_active_implementation()->create_dom_parser_implementation(WithRoom(size), kMaxDepth + 1,
                                                                                         index.stage1))
      return Fail(FromSimdjson(e));
  } else if (const size_t have = index.stage1->capacity(); have < size) {
    if (auto e = index.stage1->set_capacity(std::max(WithRoom(size), have + have / 2))) return Fail(FromSimdjson(e));
  } else {
    return Ok();
  }
  // Fresh and untouched: room for a token at every byte, of which a page uses a fraction.
  AdviseHugePages(index.stage1->structural_indexes.get(), index.stage1->capacity() * sizeof(uint32_t));
  return Ok();
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

}  // namespace tess::json

namespace tess::json::detail {
struct Strings {
  const simdjson::internal::dom_parser_implementation* parser = nullptr;  // for its unescaping kernel
  Arena arena;
  std::vector<std::string_view> texts;  // numbered from 1 in the strings' words
};
}  // namespace tess::json::detail

namespace tess::json {

struct Document::Impl {
  std::string text;  // input plus the parser's padding
  size_t size = 0;   // of the input
  std::unique_ptr<Index> index;
  detail::Tape tape;
  detail::Strings strings;

  ~Impl() {
    if (index) IndexPool::Get().Give(std::move(index));
    IndexPool::Get().GiveText(std::move(text));
  }
};

// Checks the grammar over simdjson's token positions (its first stage has already checked
// UTF-8, string ends and control characters) and every escape, and fills the word per token:
//   '{' or '[': the position of the matching close;
//   '}' or ']': how many members or elements the container has;
//   '"': only when the input has a backslash at all (otherwise every string is used in
//        place): 0 for a string without escapes, kEscaped for one not read yet, then the
//        number of its unescaped text in Strings::texts;
//   ':': the length of its key as written, quotes included, times 8, plus the Kind of its
//        value (kLongKey for a key of half a gigabyte or more).
// One loop with an explicit stack of open containers: a token costs a few compares, which
// matters on pages of millions of tokens.
class Builder {
 public:
  // `scan`, when it describes the text, tells where its backslashes are and whether its
  // escapes were all found valid already.
  Builder(Document::Impl& impl, uint32_t* aux, const EscapeScan* scan)
      : text_(impl.text.data(), impl.size),
        index_(impl.index->stage1->structural_indexes.get()),
        aux_(aux),
        count_(impl.index->stage1->n_structural_indexes),
        scan_(scan),
        escapes_checked_(scan != nullptr && scan->EscapesValid()),
        backslash_(NextBackslash(0)),
        has_backslash_(backslash_ != text_.data() + text_.size()) {}

  bool HasBackslash() const { return has_backslash_; }

  bool KeyEscapes() const { return key_escapes_; }

  Status Root() {
    struct Open {
      uint32_t pos;
      uint32_t children;
      bool object;  // kept here: a comma would otherwise read the container's bracket again
    };
    Open open[kMaxDepth];
    int depth = 0;
    // The hot state in locals: the words written through `aux` could otherwise alias the
    // members, which would be read again after every one.
    const char* const text = text_.data();
    const uint32_t* const index = index_;
    uint32_t* const aux = aux_;
    const uint32_t n = count_;
    const bool has_backslash = has_backslash_;
    const char* backslash = backslash_;  // String() moves it on
    uint32_t i = 0;
    char c = 0;
    // A string that ends with its quote where the next token starts (at `next`) and holds no
    // backslash: the common case, kept inline. False sends it to String for the full treatment.
    auto plain = [&](uint32_t k, size_t next) {
      if (next - index[k] < 2 || text[next - 1] != '"') return false;
      if (!has_backslash) return true;
      aux[k] = 0;
      return backslash >= text + next;
    };
    // The first stage leaves the text's size after the last token's start (set again in
    // ParseOwned): the token after token k starts there.
    auto next_start = [&](uint32_t k) -> size_t { return index[k + 1]; };
    auto string = [&](uint32_t k) {
      backslash_ = backslash;
      Status s = String(k);
      backslash = backslash_;
      return s;
    };

  value:
    if (i >= n) return Fail(kEnd);
    c = text[index[i]];
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return Fail("invalid JSON: exceeded max depth");
      open[depth++] = Open{i, 0, c == '{'};
      ++i;
      if (i < n && text[index[i]] == (c == '{' ? '}' : ']')) goto close;
      if (c == '{') goto key;
      goto value;
    }
    if (c == '"') {
      if (!plain(i, next_start(i)))
        if (auto s = string(i); !s) return s;
    } else if (auto s = Scalar(i, c); !s) {
      return s;
    }
    ++i;
    goto after;

  key:
    if (i >= n) return Fail(kEnd);
    if (text[index[i]] != '"') return Fail("invalid JSON: expected a string key");
    {
      // A plain key (the common case) ends where the colon starts: its length is the gap.
      const size_t next = next_start(i);
      size_t length = next - index[i];
      if (!plain(i, next)) {
        if (auto s = string(i); !s) return s;
        if (has_backslash && aux[i] == kEscaped) key_escapes_ = true;
        length = TokenText(i).size();
      }
      ++i;
      if (i >= n) return Fail(kEnd);
      if (text[index[i]] != ':') return Fail("invalid JSON: expected ':' after a key");
      if (i + 1 < n) {
        // What a walk over the members needs, kept beside them: the key's length and the
        // value's kind. Both sit in bytes this pass has just read; a walk then compares
        // lengths and kinds without reaching into a page larger than the caches.
        aux[i] = length < kLongKey >> 3
                     ? static_cast<uint32_t>(length) << 3 | static_cast<uint32_t>(KindOf(text[index[i + 1]]))
                     : kLongKey;
      }
    }
    ++i;
    goto value;

  after:
    if (depth == 0) {
      if (i != n) return Fail("invalid JSON: invalid character after top-level value");
      return Ok();
    }
    ++open[depth - 1].children;
    if (i >= n) return Fail(kEnd);
    c = text[index[i]];
    {
      const bool object = open[depth - 1].object;
      if (c == ',') {
        ++i;
        if (object) goto key;
        goto value;
      }
      const char close = object ? '}' : ']';
      if (c != close) return Fail(std::string("invalid JSON: expected ',' or '") + close + "'");
    }
  close:
    aux[open[depth - 1].pos] = i;
    aux[i] = open[depth - 1].children;
    --depth;
    ++i;
    goto after;
  }

 private:
  // The first backslash of the text from `from` on, or the text's end past the last one.
  const char* NextBackslash(size_t from) const {
    const char* end = text_.data() + text_.size();
    const char* at = scan_ != nullptr
                         ? scan_->Next(text_.data(), text_.size(), from)
                         : static_cast<const char*>(std::memchr(text_.data() + from, '\\', text_.size() - from));
    return at != nullptr ? at : end;
  }

  // Where the token after token i starts (the input's end after the last one).
  size_t NextStart(uint32_t i) const { return i + 1 < count_ ? index_[i + 1] : text_.size(); }

  std::string_view TokenText(uint32_t i) const {
    return json::TokenText(text_.data(), text_.size(), index_, count_, i);
  }

  // Whether the next backslash not yet passed lies before `end`. Strings come in input
  // order, and so do backslashes: a string holds one exactly when it lies before the next
  // token.
  bool Escaped(size_t end) const { return backslash_ < text_.data() + end; }

  Status String(uint32_t i) {
    // The first stage only lets a string end at its closing quote (blanks may follow);
    // checked again here.
    std::string_view raw = TokenText(i);
    if (raw.size() < 2 || raw.back() != '"') return Fail("invalid JSON: invalid string");
    if (!has_backslash_) return Ok();
    aux_[i] = 0;
    const size_t next = NextStart(i);
    if (!Escaped(next)) return Ok();
    // The next backslash is this string's first; the text is unescaped only if it is read.
    if (!escapes_checked_ && !ValidEscapes(backslash_, raw.data() + raw.size() - 1))
      return Fail("invalid JSON: invalid escape in string");
    aux_[i] = kEscaped;
    backslash_ = NextBackslash(next);
    return Ok();
  }

  // Literals and numbers.
  Status Scalar(uint32_t i, char c) const {
    if (c != 't' && c != 'f' && c != 'n') {
      // Most numbers are integers whose digits run up to a separator or a blank: those are
      // valid without finding the token's end (the input's padding stops the digits).
      const char* p = text_.data() + index_[i];
      p += c == '-';
      if (*p == '0') {
        ++p;
      } else if (*p >= '1' && *p <= '9') {
        while (IsDigit(*++p)) {
        }
      }
      if (*p == ',' || *p == '}' || *p == ']' || IsBlank(*p)) {
        if (p != text_.data() + index_[i] + (c == '-')) return Ok();
      }
    }
    std::string_view raw = TokenText(i);
    if (c == 't' || c == 'f' || c == 'n') {
      // Four bytes at a time (the input's padding makes reading them safe).
      auto word = [](const char* p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
      };
      static const uint32_t kTrue = word("true"), kNull = word("null"), kFals = word("fals");
      const uint32_t head = word(raw.data());
      const bool literal = raw.size() == 4 ? head == kTrue || head == kNull
                                           : raw.size() == 5 && head == kFals && raw[4] == 'e';
      if (!literal) return Fail("invalid JSON: invalid literal " + std::string(raw));
      return Ok();
    }
    if (!ValidNumber(raw)) return Fail("invalid JSON: invalid character " + std::string(raw.substr(0, 1)));
    return Ok();
  }

  std::string_view text_;
  const uint32_t* index_;
  uint32_t* aux_;
  uint32_t count_;
  const EscapeScan* scan_;
  bool escapes_checked_;   // every escape of the text is known to be valid
  const char* backslash_;  // the next backslash of the input; its end past the last one
  bool has_backslash_;
  bool key_escapes_ = false;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

std::string_view Document::Text() const { return std::string_view(impl_->text.data(), impl_->size); }

Result<std::unique_ptr<Document>> Document::Parse(std::string_view text) {
  std::string copy;
  copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  // Scanned while the copy is in cache, a piece at a time.
  EscapeScan scan;
  constexpr size_t kPiece = 64u << 10;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    scan.Append(copy, text.substr(at, kPiece));
  }
  return ParseOwned(std::move(copy), std::move(scan));
}

Result<std::unique_ptr<Document>> Document::ParseOwned(std::string&& text, EscapeScan&& scan) {
  std::unique_ptr<Document> doc(new Document());
  Impl& impl = *doc->impl_;
  const size_t size = text.size();
  impl.size = size;
  impl.text = std::move(text);
  // The kernels read a little past the end; give them zeroed room.
  impl.text.append(simdjson::SIMDJSON_PADDING, '\0');

  bool blank = true;
  for (size_t i = 0; i < size && blank; ++i) blank = IsBlank(impl.text[i]);
  if (blank) return Fail(kEnd);
  if (size > UINT32_MAX - 64) return Fail("invalid JSON: input larger than 4 GiB");

  impl.index = IndexPool::Get().Take();
  Index& index = *impl.index;
  if (auto s = Prepare(index, size); !s) return Fail(s.error());
  const auto* bytes = reinterpret_cast<const uint8_t*>(impl.text.data());
  if (auto e = index.stage1->stage1(bytes, size, simdjson::stage1_mode::regular)) return Fail(FromSimdjson(e));
  const uint32_t count = index.stage1->n_structural_indexes;
  // Where the token after the last starts: the grammar pass reads it there. The first stage
  // leaves room for it (and puts it there itself).
  index.stage1->structural_indexes[count] = static_cast<uint32_t>(size);
  if (index.aux_capacity < count) {
    const size_t want = std::max<size_t>(WithRoom(count), index.aux_capacity + index.aux_capacity / 2);
    index.aux.reset(new uint32_t[want]);  // uninitialised: only the tokens' words are touched
    index.aux_capacity = want;
    PrefaultForWriting(index.aux.get(), count * sizeof(uint32_t));
  }
  const bool scanned = scan.Finish(impl.text.data(), size);
  Builder b(impl, index.aux.get(), scanned ? &scan : nullptr);
  if (auto s = b.Root(); !s) return Fail(s.error());
  const bool has_backslash = b.HasBackslash();

  impl.strings.parser = index.stage1.get();
  impl.tape = detail::Tape{impl.text.data(), size,         index.stage1->structural_indexes.get(),
                           index.aux.get(),  count,        has_backslash,
                           b.KeyEscapes(),   &impl.strings};
  doc->root_ = Node(&impl.tape, 0);
  return doc;
}

namespace detail {
std::string_view Unescaped(const Tape& tape, uint32_t pos) {
  Strings& strings = *tape.strings;
  uint32_t& word = tape.aux[pos];
  if (word == kEscaped) {
    const char* raw = tape.text + tape.index[pos];
    const size_t bound = (pos + 1 < tape.count ? tape.index[pos + 1] : tape.size) - tape.index[pos];
    auto* dst = reinterpret_cast<uint8_t*>(strings.arena.Alloc(bound + simdjson::SIMDJSON_PADDING));
    const uint8_t* end = strings.parser->parse_string(reinterpret_cast<const uint8_t*>(raw) + 1, dst);
    // Checked while parsing; a refusal here would be simdjson disagreeing with itself.
    if (end == nullptr) return std::string_view();
    strings.texts.emplace_back(reinterpret_cast<const char*>(dst), static_cast<size_t>(end - dst));
    word = static_cast<uint32_t>(strings.texts.size());
  }
  return strings.texts[word - 1];
}
}  // namespace detail

size_t Node::Size() const { return IsArray() || IsObject() ? tape_->aux[tape_->aux[pos_]] : 0; }

Node::ElementRange Node::Elements() const {
  if (!IsArray()) return {};
  return ElementRange(tape_, pos_ + 1, tape_->aux[pos_]);
}

Node::MemberRange Node::Members() const {
  if (!IsObject()) return {};
  return MemberRange(tape_, pos_ + 1, tape_->aux[pos_]);
}

void Node::PrefetchNext() const {
  if (tape_ == nullptr) return;
  const uint32_t separator = After();
  if (separator + 1 >= tape_->count || tape_->text[tape_->index[separator]] != ',') return;
  const uint32_t first = separator + 1;
  const char c = tape_->text[tape_->index[first]];
  const uint32_t last = c == '{' || c == '[' ? tape_->aux[first] : first;
  // The records of a listing whole; of a huge element only its start.
  constexpr uint32_t kTextBytes = 16u << 10, kTokens = kTextBytes / 8;
  const char* text = tape_->text + tape_->index[first];
  const size_t bytes = std::min<size_t>(tape_->index[last] - tape_->index[first] + 1, kTextBytes);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(text + at);
  const uint32_t tokens = std::min(last - first + 1, kTokens);
  for (uint32_t at = 0; at < tokens; at += 16) {
    __builtin_prefetch(tape_->index + first + at);
    __builtin_prefetch(tape_->aux + first + at);
  }
}

std::optional<Node> Node::Find(std::string_view key) const {
  std::optional<Node> found;
  for (const Member& m : Members())
    if (m.key == key) found = m.value;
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

Result<int64_t> Node::ToInt64() const {
  if (kind_ == Kind::Number) {
    // Most numbers are short integers. The token is valid JSON, so fewer than 18 digits
    // followed by no fraction or exponent are all of it and fit; the input's padding makes
    // reading the byte after the last digit safe.
    const char* p = tape_->text + tape_->index[pos_];
    const bool negative = *p == '-';
    p += negative;
    uint64_t v = 0;
    size_t n = 0;
    for (unsigned d; n < 18 && (d = static_cast<unsigned char>(p[n]) - unsigned{'0'}) <= 9; ++n) v = v * 10 + d;
    if (const char next = p[n]; n < 18 && next != '.' && next != 'e' && next != 'E')
      return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }
  return NumberAs<int64_t>(kind_, Raw(), " is not a 64-bit integer");
}
Result<double> Node::ToDouble() const { return NumberAs<double>(kind_, Raw(), " is out of range"); }

void Node::AppendCompact(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += AsBool() ? "true" : "false"; return;
    case Kind::Number:
    case Kind::String: out += Raw(); return;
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

std::string SpareBuffer() { return IndexPool::Get().TakeText(); }

Result<std::string> CompactJson(std::string_view text) {
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  return (*doc)->root().Compact();
}

}  // namespace tess::json
