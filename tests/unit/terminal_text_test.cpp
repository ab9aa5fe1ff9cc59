// What a terminal is shown of text that may come from a server.
#include <gtest/gtest.h>

#include <sstream>

#include "common/terminal_text.h"

namespace tess {
namespace {

TEST(TerminalText, ControlCharactersAreShownAsEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text, tabs\tand\nlines\n", "plain text, tabs\tand\nlines\n"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"crlf\r\nline", "crlf\r\nline"},
      {"over\rwrite", "over\\x0dwrite"},
      {"end\r", "end\\x0d"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\u009b31m"},
      {"\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2", "\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
    // The stream form gives the same text, whatever the pieces it is written in.
    for (size_t split = 0; split <= c.in.size(); ++split) {
      std::ostringstream sink;
      ControlEscapingBuf buf(sink.rdbuf());
      std::ostream os(&buf);
      os << c.in.substr(0, split) << std::flush << c.in.substr(split);
      os.flush();
      std::string got = sink.str();
      // A byte that still waits for its successor at the very end is not written by the stream.
      EXPECT_EQ(got, EscapeControls(c.in).substr(0, got.size()));
      EXPECT_GE(got.size() + 4, EscapeControls(c.in).size());
    }
  }
}

}  // namespace
}  // namespace tess
