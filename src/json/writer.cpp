/*
 * Appends compact JSON to a string, with HTML-sensitive characters and U+2028/U+2029 escaped in
 * strings and raw JSON alike. Writer's value methods call Separate first and set need_comma_
 * afterwards, so commas need no stack of open containers. Nesting is not checked: callers pair
 * Begin with End and write a Key before each object value. The first failure stays in error_ while
 * null takes the value's place, so output continues.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "common/strings.h"
#include "json/reader.h"

namespace tess::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need a look before copying: controls, quote, backslash, the HTML-sensitive
// characters and everything outside ASCII (UTF-8 validation, U+2028/U+2029).
constexpr bool NeedsCare(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

struct CareTable {
  bool v[256];
  constexpr CareTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = NeedsCare(static_cast<unsigned char>(i));
  }
};
constexpr CareTable kCare;

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 15];
  out += kHex[(code >> 8) & 15];
  out += kHex[(code >> 4) & 15];
  out += kHex[code & 15];
}


}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Bytes from start up to i are accepted but not yet copied; each escape flushes that run and
  // moves start past the replaced bytes.
  size_t start = 0, i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kCare.v[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      int32_t code = 0;
      size_t len = DecodeUtf8(s, i, code);
      if (len != 0 && code != 0x2028 && code != 0x2029) {
        i += len;  // valid UTF-8 is copied as it is
        continue;
      }
      out.append(s.data() + start, i - start);
      if (len == 0) {
        out += "\\ufffd";
        start = ++i;
      } else {
        AppendUnicodeEscape(out, static_cast<unsigned>(code));
        start = i += len;
      }
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: AppendUnicodeEscape(out, c);  // other controls and < > &
    }
    start = ++i;
  }
  out.append(s.data() + start, n - start);
  out += '"';
}

// Writes the shortest digits that read back as the same double: 1e-6 gives 0.000001, 1e21 gives
// 1e+21. Callers must exclude NaN and infinities, as Double does.
void AppendNumber(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  std::string s(text);
  if (exponent) {
    // Two-digit negative exponents lose their leading zero ("1e-07" -> "1e-7").
    size_t n = s.size();
    // Positive exponents start at 21 here, so they have no leading zero to drop.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

void AppendEscapedRaw(std::string& out, std::string_view json) {
  out.reserve(out.size() + json.size());
  size_t start = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    if (c == '<' || c == '>' || c == '&') {
      out.append(json.data() + start, i - start);
      AppendUnicodeEscape(out, c);
      start = i + 1;
    } else if (c == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out.append(json.data() + start, i - start);
      AppendUnicodeEscape(out, static_cast<unsigned char>(json[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // Together with the loop's own increment this passes all three bytes of the sequence.
      i += 2;
      start = i + 1;
    }
  }
  out.append(json.data() + start, json.size() - start);
}

// A value right after its key takes no comma; the flag is used up here, so the next key gets one
// if needed.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_ += ',';
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}
void Writer::EndObject() {
  out_ += '}';
  // The closed container is itself a child of its parent, so whatever follows it there needs a
  // comma, even if it was empty.
  need_comma_ = true;
}
void Writer::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}
void Writer::EndArray() {
  out_ += ']';
  need_comma_ = true;
}
void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
}
void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
  need_comma_ = true;
}
void Writer::Int(int64_t v) {
  Separate();
  // Enough for the longest int64_t, 20 characters with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}
void Writer::Double(double v) {
  Separate();
  if (!std::isfinite(v)) {
    if (!error_) error_ = Error{"json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : "Inf")};
    out_ += "null";
  } else {
    AppendNumber(out_, v);
  }
  need_comma_ = true;
}
void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}
void Writer::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}
void Writer::RawText(std::string_view compact_valid_json) {
  Separate();
  AppendEscapedRaw(out_, compact_valid_json);
  need_comma_ = true;
}
// Text already marked checked skips parsing; other text is validated and compacted first. Separate
// is left to RawText and Null, since calling it here too could write a second comma.
void Writer::Raw(const RawJson& raw) {
  if (raw.checked()) {
    RawText(raw.text());
    return;
  }
  auto compact = CompactJson(raw.text());
  if (!compact) {
    if (!error_) error_ = Error{"json: invalid raw JSON value: " + compact.error().message};
    Null();
    return;
  }
  RawText(*compact);
}
void Writer::Base64(const Bytes& bytes) {
  Separate();
  out_ += '"';
  AppendBase64(out_, bytes.data(), bytes.size());
  out_ += '"';
  need_comma_ = true;
}

// Recurses once per nesting level, so stack use grows with depth. Object members come out in the
// map's key order.
void WriteValue(Writer& w, const Value& v) {
  if (v.IsNull()) {
    w.Null();
  } else if (v.IsBool()) {
    w.Bool(v.AsBool());
  } else if (v.IsNumber()) {
    w.Double(v.AsNumber());
  } else if (v.IsString()) {
    w.String(v.AsString());
  } else if (v.IsArray()) {
    w.BeginArray();
    for (const auto& e : v.AsArray()) WriteValue(w, e);
    w.EndArray();
  } else {
    w.BeginObject();
    for (const auto& [k, e] : v.AsObject()) {
      w.Key(k);
      WriteValue(w, e);
    }
    w.EndObject();
  }
}

}  // namespace tess::json
