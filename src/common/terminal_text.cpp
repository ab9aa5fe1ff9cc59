#include "common/terminal_text.h"

#include <unistd.h>

#include <utf8proc.h>

#include <iostream>

namespace tess {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char kind, unsigned value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 15]);
}

bool ShownAsIs(unsigned char c) { return c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7f); }

// Appends the escape of one control byte (C0 or DEL) or of a C1 code point.
void EscapeByte(unsigned char c, auto&& put) {
  put('\\');
  put('x');
  put(kHex[c >> 4]);
  put(kHex[c & 15]);
}

}  // namespace

// A line break is "\n" or "\r\n"; a C1 control is 0xC2 then 0x80..0x9F. Both need the
// next byte, so a "\r" or 0xC2 waits in `pending_` for it.
template <class Sink>
void ControlEscaper::Put(unsigned char c, Sink&& put) {
  if (pending_ == '\r') {
    pending_ = 0;
    if (c == '\n') {
      put('\r');
      put('\n');
      return;
    }
    EscapeByte('\r', put);
  } else if (pending_ == 0xc2) {
    pending_ = 0;
    if (c >= 0x80 && c <= 0x9f) {
      for (char ch : std::string_view("\\u00")) put(ch);
      put(kHex[c >> 4]);
      put(kHex[c & 15]);
      return;
    }
    put(static_cast<char>(0xc2));
  }
  if (c == '\r' || c == 0xc2)
    pending_ = c;
  else if (ShownAsIs(c) || c >= 0x80)
    put(static_cast<char>(c));
  else
    EscapeByte(c, put);
}

template <class Sink>
void ControlEscaper::Finish(Sink&& put) {
  if (pending_ == '\r') EscapeByte('\r', put);
  if (pending_ == 0xc2) put(static_cast<char>(0xc2));
  pending_ = 0;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ControlEscaper e;
  auto put = [&](char ch) { out.push_back(ch); };
  for (char c : text) e.Put(static_cast<unsigned char>(c), put);
  e.Finish(put);
  return out;
}

std::string EscapeControlsInLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x20 || c == 0x7f) {
      AppendHex(out, 'x', c, 2);
      ++pos;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
      AppendHex(out, 'x', c, 2);  // not UTF-8: a terminal might read it as a C1 control
      ++pos;
    } else if (cp >= 0x80 && cp <= 0x9f) {
      AppendHex(out, 'u', static_cast<unsigned>(cp), 4);
      pos += static_cast<size_t>(n);
    } else {
      out.append(text.substr(pos, static_cast<size_t>(n)));
      pos += static_cast<size_t>(n);
    }
  }
  return out;
}

void ControlEscapingBuf::Put(unsigned char c) {
  escaper_.Put(c, [this](char ch) { target_->sputc(ch); });
}

ControlEscapingBuf::int_type ControlEscapingBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  Put(static_cast<unsigned char>(traits_type::to_char_type(c)));
  return c;
}

std::streamsize ControlEscapingBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) Put(static_cast<unsigned char>(s[i]));
  return n;
}

// A waiting "\r" or 0xC2 stays: standard error flushes after every insertion, and a
// line's "\r" and "\n" may come in two.
int ControlEscapingBuf::sync() { return target_->pubsync(); }

void EscapeControlsOnTerminals() {
  // Never freed: the streams are flushed after main returns.
  if (::isatty(STDOUT_FILENO) == 1) std::cout.rdbuf(new ControlEscapingBuf(std::cout.rdbuf()));
  if (::isatty(STDERR_FILENO) == 1) std::cerr.rdbuf(new ControlEscapingBuf(std::cerr.rdbuf()));
}

}  // namespace tess
