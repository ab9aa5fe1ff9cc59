/*
 * Pins down the text forms the UUID parser accepts and refuses, and the shape of random and zero
 * values.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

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
  // Apart from the first two, each input has one fault: 35 characters, x for a dash, g as a digit,
  // an unclosed brace, the urn prefix on undashed digits.
  for (std::string text : {"", "sample_model", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                           "6ba7b810x9dad-11d1-80b4-00c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8", "urn:uuid:6ba7b8109dad11d180b400c04fd430c8"}) {
    EXPECT_FALSE(ParseUuid(text).has_value()) << text;
  }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  Uuid a = NewRandomUuid(), b = NewRandomUuid();
  EXPECT_NE(a, b);
  std::string s = a.String();
  EXPECT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');
  // Index 19 opens the fourth group; variant bits 10 leave only 8 to b there.
  EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
  EXPECT_TRUE(Uuid{}.IsZero());
  EXPECT_EQ(Uuid{}.String(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tess
