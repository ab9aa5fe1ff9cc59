#pragma once
// What a terminal shows of text that may come from a server: control characters (other
// than tab and line break) are written as visible escapes, so an answer cannot move the
// cursor, retitle the window or rewrite what is already on the screen. Redirected output is
// left as it is.
#include <streambuf>
#include <string>
#include <string_view>

namespace tess {

// The text as a terminal should show it: C0 controls but tab and line breaks ("\n",
// "\r\n"), DEL and the C1 controls (U+0080..U+009F) as "\x1b" / "\u009b" escapes;
// everything else unchanged.
std::string EscapeControls(std::string_view text);

// One line's worth of outside text (a file name, a job's status) for a status line: every
// control character, line breaks and tab included, C1 controls and bytes that are not UTF-8
// written as escapes ("\x0a", "\u009b", "\xff").
std::string EscapeControlsInLine(std::string_view text);

// The byte-by-byte state of EscapeControls.
class ControlEscaper {
 public:
  template <class Sink>
  void Put(unsigned char c, Sink&& put);
  template <class Sink>
  void Finish(Sink&& put);  // writes what still waits for a next byte

 private:
  unsigned char pending_ = 0;
};

// A stream buffer that passes everything to `target` with EscapeControls applied.
class ControlEscapingBuf : public std::streambuf {
 public:
  explicit ControlEscapingBuf(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void Put(unsigned char c);
  std::streambuf* target_;
  ControlEscaper escaper_;
};

// Puts the escaping buffer in front of standard output and standard error, each only when
// it is a terminal. Called once at start.
void EscapeControlsOnTerminals();

}  // namespace tess
