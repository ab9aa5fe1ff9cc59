/*
 * Checks the byte-to-text helpers: hex output, percent decoding, and the agreement between that
 * decoding and the client's two escaping functions. Decoding is tested first on its own with good
 * and malformed input, then as the inverse of each escaping form.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

#include "sdk/clients/http.h"

#include <array>
#include <cstdint>
#include <string>

namespace tess {
namespace {

TEST(LowerHex, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(LowerHex({}), "");
  // Covers a leading zero digit, which must be kept, and bytes above 0x7f, which must not be
  // sign-extended.
  const std::array<uint8_t, 6> bytes{0x00, 0x0f, 0x10, 0xa5, 0xfe, 0xff};
  EXPECT_EQ(LowerHex(bytes), "000f10a5feff");
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  struct Case {
    std::string in;
    bool plus_as_space;
    bool ok;
    std::string out;  // also what stands decoded before a malformed escape
    size_t bad;       // offset of the malformed escape
  };
  // In "x+%41%" the plus becomes a space and %41 becomes A, then the lone % at offset 5 stops
  // decoding with "x A" in the output. The %00 case gives its length explicitly because the
  // expected text contains a NUL.
  const Case cases[] = {
      {"", true, true, "", 0},
      {"plain", true, true, "plain", 0},
      {"a%20b%2Fc%2f", false, true, "a b/c/", 0},
      {"a+b", true, true, "a b", 0},
      {"a+b", false, true, "a+b", 0},
      {"%41%62", true, true, "Ab", 0},
      {"%00x", true, true, std::string("\0x", 2), 0},
      {"ab%", true, false, "ab", 2},
      {"ab%4", true, false, "ab", 2},
      {"a%4g", true, false, "a", 1},
      {"%zz%41", true, false, "", 0},
      {"x+%41%", true, false, "x A", 5},
  };
  for (const Case& c : cases) {
    // Old content shows that the output is replaced, not appended to.
    std::string out = "left over";
    // A value that is no expected offset, so the check below can tell that success leaves it
    // untouched.
    size_t bad = 99;
    EXPECT_EQ(PercentDecode(c.in, c.plus_as_space, out, &bad), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(bad, c.ok ? 99u : c.bad) << c.in;
  }
  std::string out;
  EXPECT_FALSE(PercentDecode("%", true, out));  // the offset is optional
}

// What the client escapes, the emulator's decoding gives back.
TEST(PercentDecode, UndoesTheClientsEscapes) {
  // The forms differ only in the space: %20 in a path, + in a form. A real plus is therefore
  // escaped as %2B, and text outside ASCII is escaped byte by byte.
  struct Case {
    std::string text, path, form;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
      {"a b+c", "a%20b%2Bc", "a+b%2Bc"},
      {"x/y?z=1&w#", "x%2Fy%3Fz%3D1%26w%23", "x%2Fy%3Fz%3D1%26w%23"},
      {"\xc3\xa9%", "%C3%A9%25", "%C3%A9%25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clients::PathEscape(c.text), c.path) << c.text;
    EXPECT_EQ(clients::FormEscape(c.text), c.form) << c.text;
    std::string back;
    ASSERT_TRUE(PercentDecode(c.path, false, back)) << c.path;
    EXPECT_EQ(back, c.text);
    // Form text must be decoded with plus as space, or "a+b%2Bc" would come back as "a+b+c".
    ASSERT_TRUE(PercentDecode(c.form, true, back)) << c.form;
    EXPECT_EQ(back, c.text);
  }
}

}  // namespace
}  // namespace tess
