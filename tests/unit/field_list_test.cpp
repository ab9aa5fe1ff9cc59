// A record's field list: any number of fields, exact ones included, in both directions; a
// list built from a const record only writes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::json {
namespace {

constexpr size_t kWide = 150;  // more than the list keeps in place

const std::array<std::string, kWide>& Keys() {
  static const auto keys = [] {
    std::array<std::string, kWide> k;
    for (size_t i = 0; i < kWide; ++i) k[i] = "f" + std::to_string(i);
    return k;
  }();
  return keys;
}

struct Wide {
  std::array<int64_t, kWide> values{};

  // Every tenth field is matched by its exact key only: more exact fields than any record so far.
  template <class Self>
  static void ListFields(Self& r, FieldList& f) {
    for (size_t i = 0; i < kWide; ++i) f.Omit(Keys()[i], r.values[i], i % 10 == 0 ? kExact : 0);
  }
  void JsonFields(FieldList& f) const { ListFields(*this, f); }
  void JsonFields(FieldList& f) { ListFields(*this, f); }
  Status DecodeJson(const Node& n) { return DecodeRecord(n, *this, "Wide"); }
  void WriteJson(Writer& w) const { WriteRecord(w, *this); }
};

TEST(FieldList, ARecordOfAnyWidthWritesAndReadsEveryField) {
  Wide w;
  std::string want = "{";
  for (size_t i = 0; i < kWide; ++i) {
    w.values[i] = static_cast<int64_t>(i) + 1;
    want += (i ? ",\"" : "\"") + Keys()[i] + "\":" + std::to_string(i + 1);
  }
  want += "}";
  auto text = Marshal(w);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, want);

  // Plain fields also match ignoring case; exact ones only by their own key.
  std::string upper = want;
  for (size_t i = 1; i < kWide; ++i)
    if (i % 10 != 0) upper.replace(upper.find("\"f" + std::to_string(i) + "\""), 2, "\"F");
  Wide back;
  ASSERT_TRUE(Unmarshal(upper, back));
  EXPECT_EQ(back.values, w.values);

  Wide exact_only;
  ASSERT_TRUE(Unmarshal(R"({"F10":5,"f20":6})", exact_only));
  EXPECT_EQ(exact_only.values[10], 0);
  EXPECT_EQ(exact_only.values[20], 6);
}

TEST(FieldList, AListOfAConstRecordRefusesToRead) {
  const Wide w{};
  FieldList f;
  w.JsonFields(f);
  auto doc = Document::Parse(R"({"f1":7})");
  ASSERT_TRUE(doc);
  auto st = f.Decode((*doc)->root());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "json: field \"f1\" of a const record cannot be read into");
  EXPECT_EQ(w.values[1], 0);
}

}  // namespace
}  // namespace tess::json
