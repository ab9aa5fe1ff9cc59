/*
 * Checks UUID parsing, printing and random generation. Fixed good and bad texts come first; then a
 * small reference parser written in the test predicts the result for every one-byte change to four
 * valid forms, and ParseUuid must agree on both digits and error message. Printing is expected in
 * lowercase with dashes, whatever form was read.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"

namespace tess {
namespace {

TEST(Uuid, ParsesEveryAcceptedForm) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (std::string text : {canonical, std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), "urn:uuid:" + canonical,
                           "{" + canonical + "}", std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
    auto u = ParseUuid(text);
    ASSERT_TRUE(u.has_value()) << text;
    EXPECT_EQ(u->String(), canonical) << text;
  }
}

TEST(Uuid, RejectsMalformedText) {
  // Near misses: one digit short, a wrong separator, a non-hex digit, an unclosed brace, and a URN
  // prefix before undashed digits.
  for (std::string text : {"", "sample_model", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                           "6ba7b810x9dad-11d1-80b4-00c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8", "urn:uuid:6ba7b8109dad11d180b400c04fd430c8"}) {
    EXPECT_FALSE(ParseUuid(text).has_value()) << text;
  }
}

// Every byte value at every position of each accepted form: the verdict and the message are
// those of a digit-by-digit reading.
TEST(Uuid, EveryCharacterAtEveryPositionIsJudgedAsOneByOne) {
  // Returns the 32 hex digits on success, otherwise the error message. The caller tells them apart
  // by length, so no message may be 32 characters long.
  auto reference = [](std::string_view text) -> std::string {
    std::string_view s = text;
    // 45 is the 9-character prefix plus 36. The prefix must be all lower or all upper case:
    // "Urn:uuid:" is not stripped and ends as "invalid UUID length: 45".
    if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:"))
      s.remove_prefix(9);
    else if (s.size() == 38 && s.front() == '{' && s.back() == '}')
      s = s.substr(1, 36);
    std::string hex;
    if (s.size() == 36) {
      for (size_t i : {8u, 13u, 18u, 23u})
        if (s[i] != '-') return "invalid UUID format";
      for (size_t i = 0; i < 36; ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) hex += s[i];
    } else if (s.size() == 32) {
      hex = s;
    } else {
      return "invalid UUID length: " + std::to_string(text.size());
    }
    for (char c : hex)
      if (HexDigitValue(c) < 0) return "invalid UUID format";
    return hex;
  };
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const std::string& form :
       {canonical, "urn:uuid:" + canonical, "{" + canonical + "}", std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
    for (size_t at = 0; at < form.size(); ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string text = form;
        text[at] = static_cast<char>(c);
        const std::string want = reference(text);
        auto got = ParseUuid(text);
        if (want.size() == 32) {
          ASSERT_TRUE(got.has_value()) << text;
          std::string digits = got->String();
          std::erase(digits, '-');
          // The reference keeps the case of the input, while String() prints lowercase.
          EXPECT_EQ(digits, AsciiLower(want)) << text;
        } else {
          ASSERT_FALSE(got.has_value()) << text;
          EXPECT_EQ(got.error().message, want) << text;
        }
      }
    }
  }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  Uuid a = NewRandomUuid(), b = NewRandomUuid();
  EXPECT_NE(a, b);
  std::string s = a.String();
  EXPECT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');
  // Index 19 opens the fourth group; its top two bits are the variant, binary 10, which leaves 8
  // to b.
  EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
  EXPECT_TRUE(Uuid{}.IsZero());
  EXPECT_EQ(Uuid{}.String(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tess
