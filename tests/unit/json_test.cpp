#include <charconv>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/walk_ahead.h"

namespace tess::json {
namespace {

std::string CompactOf(std::string_view text) {
  auto doc = Document::Parse(text);
  EXPECT_TRUE(doc.has_value()) << text << ": " << (doc ? "" : doc.error().message);
  return doc ? (*doc)->root().Compact() : "";
}

// Deterministic draws for the mutation tests: next(n) is below n.
class Draws {
 public:
  explicit Draws(uint64_t seed) : state_(seed) {}
  uint64_t operator()(uint64_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (state_ >> 33) % bound;
  }

 private:
  uint64_t state_;
};

std::string ParseError(std::string_view text) {
  auto doc = Document::Parse(text);
  return doc ? "" : doc.error().message;
}

// The text taken over as the HTTP client hands it: copied in pieces of `piece` bytes, each
// reported to the escape scan (with this CPU's kernels, or the portable ones on odd sizes);
// or, with piece 0, without a scan (every backslash searched for in the text itself).
Result<std::unique_ptr<Document>> TakenOver(std::string_view text, size_t piece) {
  std::string body;
  EscapeScan scan(piece % 2 == 1 ? EscapeScan::Kernels::kPortable : EscapeScan::Kernels::kBest);
  if (piece == 0) {
    body.assign(text);
  } else {
    for (size_t at = 0; at < text.size(); at += piece) scan.Append(body, text.substr(at, piece));
  }
  return Document::ParseOwned(std::move(body), std::move(scan));
}

// Every way of reading a text gives the same verdict, with the same message: copied,
// unscanned, and scanned in pieces of random size (from single bytes to several blocks).
template <class Next>
std::vector<std::unique_ptr<Document>> ReadEachWay(const std::string& text, Next& next) {
  std::vector<std::unique_ptr<Document>> docs;
  auto copied = Document::Parse(text);
  const std::string verdict = copied ? "" : copied.error().message;
  if (copied) docs.push_back(std::move(*copied));
  for (size_t piece : {size_t{0}, size_t{1} + next(7), size_t{1} + next(200)}) {
    auto other = TakenOver(text, piece);
    EXPECT_EQ(other ? "" : other.error().message, verdict) << "pieces of " << piece << ": " << text;
    if (other) docs.push_back(std::move(*other));
  }
  return docs;
}

TEST(JsonReader, CompactKeepsEveryTokenAsWritten) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" { \"a\" : [ 1.0 , 1e2, -0.0 ] }\n", R"({"a":[1.0,1e2,-0.0]})"},
      {R"({"\u0041":"\u00e9\/ x"})", R"({"\u0041":"\u00e9\/ x"})"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"[true,false,null,\"\"]", "[true,false,null,\"\"]"},
      {"{\"a\":{},\"b\":[]}", "{\"a\":{},\"b\":[]}"},
      {"\"top\"", "\"top\""},
      {"null", "null"},
      {" null \n", "null"},
      {" true ", "true"},
      {"-1.5e3", "-1.5e3"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompactOf(c.in), c.out) << c.in;
}

TEST(JsonReader, RejectsMalformedInputWithClearErrors) {
  EXPECT_EQ(ParseError(""), "unexpected end of JSON input");
  EXPECT_EQ(ParseError(" \n\t"), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("{\"a\":1"), "unexpected end of JSON input");
  for (std::string bad :
       {"{\"a\":tru}", "{\"a\":nul}", "[01]",       "[1.]",      "[-]",   "{} x",       "[1] [2]",   "{\"a\" 1}",
        "[1,]",        "{\"a\":1,}",  "\"abc",      "[\"\\x\"]", "nan",   "{\"a\":1}}", "nul",       "null x",
        "nullx",       "1 2",         "true false", "[1a]",      "[-01]", "[0x1]",      "{\"a\":-}", "[1e]",
        "[.5]",        "[+1]",        "[00]",       "[-a]",      "[- 1]", "[1-]"}) {
    std::string e = ParseError(bad);
    EXPECT_FALSE(e.empty()) << bad;
  }
}

TEST(JsonReader, DeepNestingFailsCleanly) {
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseError(deep).empty());
  std::string closed(300, '[');
  closed += std::string(300, ']');
  EXPECT_EQ(ParseError(closed), "invalid JSON: exceeded max depth");
  std::string ok(200, '[');
  ok += std::string(200, ']');
  EXPECT_EQ(ParseError(ok), "");
}

TEST(JsonReader, FindTakesLastDuplicateAndNumbersConvert) {
  auto doc = Document::Parse(R"({"a":1,"a":2,"big":12345678901234567890,"f":2.5})");
  ASSERT_TRUE(doc.has_value());
  const Node& root = (*doc)->root();
  EXPECT_EQ(root.Find("a")->ToInt64().value(), 2);
  EXPECT_FALSE(root.Find("big")->ToInt64().has_value());
  EXPECT_FALSE(root.Find("f")->ToInt64().has_value());
  EXPECT_EQ(root.Find("f")->ToDouble().value(), 2.5);
  EXPECT_FALSE(root.Find("missing").has_value());
}

// Integers as a number's text reads them, whatever its length, sign, fraction or exponent,
// and wherever the token ends (before a comma, a bracket, blanks or the text's end).
TEST(JsonReader, IntegersReadAsTheirWholeText) {
  const char* numbers[] = {"0",
                           "-0",
                           "7",
                           "-12",
                           "12345678901234567",
                           "123456789012345678",
                           "-123456789012345678",
                           "9223372036854775807",
                           "-9223372036854775808",
                           "9223372036854775808",
                           "-9223372036854775809",
                           "100000000000000000000",
                           "1.0",
                           "1e3",
                           "1E3",
                           "-1.5",
                           "12345678901234567.5",
                           "0.000"};
  for (const char* n : numbers) {
    int64_t want = 0;
    const std::string_view text(n);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    const bool whole = ec == std::errc() && end == text.data() + text.size();
    for (const std::string& json : {std::string(n), " " + std::string(n) + " \n", "[" + std::string(n) + ",1]",
                                    "{\"a\":" + std::string(n) + "}"}) {
      SCOPED_TRACE(json);
      auto doc = Document::Parse(json);
      ASSERT_TRUE(doc.has_value());
      Node v = (*doc)->root();
      if (v.IsArray()) v = *v.Elements().begin();
      if (v.IsObject()) v = *v.Find("a");
      auto got = v.ToInt64();
      ASSERT_EQ(got.has_value(), whole);
      if (whole) {
        EXPECT_EQ(*got, want);
      }
    }
  }
}


// The grammar check agrees with simdjson's own parser on which inputs are JSON: mutated
// documents (bytes replaced, dropped, inserted, slices repeated) around every kind of token.
TEST(JsonReader, AcceptsExactlyWhatSimdjsonAccepts) {
  const std::string seeds[] = {
      R"({"a":[1,-2.5e3,true,false,null,"s\"t\u00e9"],"b":{"c":{},"d":[],"e":[[{"f":"g"}]]},"h":0})",
      R"([{"k":"v","w":[0.5,{"x":null}]},"\n\t",[],{},7])",
      R"( { "sp" : [ 1 , "two" , { "three" : 3 } ] , "end" : "" } )",
  };
  const std::string alphabet = "{}[]:,\"\\ \n0123456789-+.eEtrufalsn\x01\xc3";
  Draws next(42);
  simdjson::dom::parser reference;
  int compared = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[next(std::size(seeds))];
    for (uint64_t edits = 1 + next(3); edits > 0 && !text.empty(); --edits) {
      const size_t at = next(text.size());
      switch (next(4)) {
        case 0: text[at] = alphabet[next(alphabet.size())]; break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(at, 1, alphabet[next(alphabet.size())]); break;
        default: text.insert(at, text.substr(at, next(8))); break;
      }
    }
    const auto theirs = reference.parse(text).error();
    // Number ranges and depth are simdjson's own limits, not grammar.
    if (theirs == simdjson::NUMBER_ERROR || theirs == simdjson::DEPTH_ERROR) continue;
    ++compared;
    const bool ours = !ReadEachWay(text, next).empty();
    ASSERT_EQ(ours, theirs == simdjson::SUCCESS) << text << " (simdjson: " << simdjson::error_message(theirs) << ")";
  }
  EXPECT_GT(compared, 20000);
}

// Escapes are checked while parsing, as strictly as simdjson's unescaping checks them, though
// a string's text is only unescaped when read: a bad escape in a string nobody reads still
// refuses the document, and a string read (twice, or as a key) has simdjson's text.
TEST(JsonReader, ChecksEveryEscapeAsSimdjsonDoes) {
  const std::string seeds[] = {
      R"(["\ud83d\ude00x\u00e9\"\\\/\b\f\n\r\t", "plain", "\uD800\uDC00\u0041"])",
      R"({"k\u0061y":"v\\\"","\ud7ff":"\ue000\uFFFF\u0000","last":"a\/b\u12Ab"})",
      R"(["\ud800\udbff", "\udc00", "\u00zz", "\x", "\U0041", "\ud800\u0041", "\ud800"])",
      // Long strings, checked 64 bytes at a time: escapes and runs of backslashes across
      // the block boundaries, counted from the first backslash.
      "[\"\\n" + std::string(59, 'a') + R"(\\\\\\\"\u00e9\ud83d\ude00)" + std::string(50, 'b') + "\"]",
      "[\"\\t" + std::string(61, 'a') + R"(\ud83d\ude00\\\\\\\\\\)" + std::string(60, 'b') + R"(\u0041"])",
      "[\"\\/" + std::string(70, '\\') + std::string(60, 'c') + R"(\""])",
      "[\"\\r" + std::string(62, 'a') + R"(\u00bf)" + std::string(64, 'a') + R"(\\"])",
      // Escaped strings blocks apart, with plain text between them that a scan skips.
      R"({"a":"\n","pad":")" + std::string(300, 'p') + R"(","b":"x\u00e9\\","c":[")" + std::string(130, 'q') +
          R"(\"\t"],"d":"\ud83d\ude00"})",
  };
  const std::string alphabet = "\\u\"dDcCbBfF0189aAx/ntr ";
  Draws next(7);
  simdjson::dom::parser reference;
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[next(std::size(seeds))];
    for (uint64_t edits = next(4); edits > 0 && !text.empty(); --edits) {
      const size_t at = next(text.size());
      switch (next(3)) {
        case 0: text[at] = alphabet[next(alphabet.size())]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, alphabet[next(alphabet.size())]); break;
      }
    }
    simdjson::dom::element theirs;
    const auto error = reference.parse(text).get(theirs);
    const auto ours = ReadEachWay(text, next);
    ASSERT_EQ(!ours.empty(), error == simdjson::SUCCESS) << text;
    if (ours.empty()) {
      ++refused;
      continue;
    }
    ++accepted;
    // Every string, read twice, and every key, as simdjson unescapes them.
    auto same = [&](const Node& n, simdjson::dom::element e, auto& self) -> void {
      if (n.IsString()) {
        ASSERT_EQ(n.Str(), std::string_view(e.get_string().value())) << text;
        ASSERT_EQ(n.Str(), std::string_view(e.get_string().value())) << text;
      } else if (n.IsArray()) {
        simdjson::dom::array array = e.get_array().value();
        size_t i = 0;
        for (simdjson::dom::element child : array) self(n.Elements()[i++], child, self);
      } else if (n.IsObject()) {
        simdjson::dom::object object = e.get_object().value();
        auto members = n.Members().begin();
        for (simdjson::dom::key_value_pair field : object) {
          ASSERT_EQ(members->key, std::string_view(field.key)) << text;
          self(members->value, field.value, self);
          ++members;
        }
      }
    };
    for (const auto& doc : ours) same(doc->root(), theirs, same);
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

// An escape at every position around a block boundary of the escape scan (64 bytes, with
// the 16 bytes a block waits for), valid or not, in a string read or not, agrees with
// simdjson however the text arrives.
TEST(JsonReader, EscapesAtEveryBlockPositionAgreeWithSimdjson) {
  const std::string escapes[] = {"\\n",     "\\x",     "\\\\",  "\\\\\\q", "\\u0041", "\\u00g1", "\\ud83d\\ude00",
                                 "\\ud83d", "\\udc00", "\\u004"};
  simdjson::dom::parser reference;
  Draws next(11);
  for (const std::string& escape : escapes) {
    for (size_t pad = 40; pad < 150; ++pad) {
      const std::string text = R"({"k":")" + std::string(pad, 'a') + escape + std::string(90, 'x') + R"(","z":"\t"})";
      simdjson::dom::element theirs;
      const auto error = reference.parse(text).get(theirs);
      const auto ours = ReadEachWay(text, next);
      ASSERT_EQ(!ours.empty(), error == simdjson::SUCCESS) << text;
      for (const auto& doc : ours)
        EXPECT_EQ(doc->root().Find("k")->Str(), std::string_view(theirs["k"].get_string().value())) << text;
    }
  }
}

// Containers are skipped by their recorded ends and strings unescaped once, wherever they
// sit: before, between and after the escaped ones, as keys and as values.
TEST(JsonReader, WalksNestedValuesAndUnescapesOnlyEscapedStrings) {
  auto doc = Document::Parse(
      R"({"plain":"a","sk\"ip":[1,{"x":[[],{}]},"\t"],"n":{"deep":{"deeper":[true]}},"esc":"q\"\u00e9","last":"z"})");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const Node& root = (*doc)->root();
  ASSERT_EQ(root.Size(), 5u);
  std::vector<std::string> keys, raw_keys;
  for (const auto& m : root.Members()) {
    keys.emplace_back(m.key);
    raw_keys.emplace_back(m.raw_key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"plain", "sk\"ip", "n", "esc", "last"}));
  EXPECT_EQ(raw_keys[1], R"("sk\"ip")");
  EXPECT_EQ(root.Find("plain")->Str(), "a");
  EXPECT_EQ(root.Find("esc")->Str(), "q\"\xc3\xa9");
  EXPECT_EQ(root.Find("esc")->Raw(), R"("q\"\u00e9")");
  EXPECT_EQ(root.Find("last")->Str(), "z");
  auto skip = root.Find("sk\"ip");
  ASSERT_TRUE(skip && skip->IsArray());
  EXPECT_EQ(skip->Size(), 3u);
  EXPECT_EQ(skip->Elements()[2].Str(), "\t");
  EXPECT_EQ(skip->Elements()[1].Find("x")->Compact(), "[[],{}]");
  EXPECT_TRUE(root.Find("n")->Find("deep")->Find("deeper")->Elements()[0].AsBool());
  EXPECT_EQ(root.Find("n")->Find("missing"), std::nullopt);
  EXPECT_TRUE(Node().IsNull());
  EXPECT_EQ(Node().Size(), 0u);
}

// The hint reads the index only inside the document, whatever comes last (a scalar, a
// container, the root), and leaves the walk alone.
TEST(JsonReader, PrefetchingTheNextElementChangesNothing) {
  const std::string huge = "\"" + std::string(40000, 'x') + "\"";
  for (const std::string& text : std::vector<std::string>{
           "1", "[]", "[1]", "[1,2]", "[[1],{}]", "[{\"a\":[1,2]},{\"b\":3}]", "{\"a\":1,\"b\":[2,[3]]}",
           "[" + huge + "," + huge + "]", "[{\"h\":" + huge + "},{\"h\":[" + huge + "]},7]", "[[[]],[[]]] "}) {
    auto doc = Document::Parse(text);
    ASSERT_TRUE(doc.has_value()) << text;
    std::string walked;
    testsupport::CompactWalkingAhead((*doc)->root(), walked);
    EXPECT_EQ(walked, (*doc)->root().Compact()) << text.substr(0, 40);
  }
}

// Every document keeps its own index while it lives, also when many are open at once and
// freed ones are reused.
TEST(JsonReader, DocumentsOpenAtOnceKeepTheirOwnIndex) {
  std::vector<std::unique_ptr<Document>> open;
  for (int i = 0; i < 6; ++i) {
    std::string text = "{\"i\":" + std::to_string(i) + ",\"pad\":[" + std::string(i * 3, ' ') + "\"" +
                       std::string(static_cast<size_t>(i) * 1000, 'x') + "\"]}";
    auto doc = Document::ParseOwned(std::move(text));
    ASSERT_TRUE(doc.has_value());
    open.push_back(std::move(*doc));
    if (i == 3) open.erase(open.begin());  // a freed index is taken again by the next one
  }
  for (const auto& d : open) {
    int64_t i = d->root().Find("i")->ToInt64().value();
    EXPECT_EQ(d->root().Find("pad")->Elements()[0].Str().size(), static_cast<size_t>(i) * 1000);
  }
}
struct Rec {
  std::string name = "keep";
  int64_t port = 7;
  bool secure = true;
  std::optional<std::string> region = "r";
  std::optional<std::vector<std::string>> tags = std::vector<std::string>{"t"};
  std::map<std::string, std::string> env{{"k", "v"}};
  RawJson raw = RawJson::FromCompact("1");
  Uuid id;

  Status DecodeJson(const Node& n) {
    return DecodeObject(n, {Field("name", name), Field("port", port), Field("secure", secure), Field("region", region),
                            Field("tags", tags), Field("environment", env), Field("raw", raw), Field("id", id)});
  }
};

TEST(JsonDecode, MatchesExactlyFirstThenIgnoringCase) {
  Rec r;
  ASSERT_TRUE(Unmarshal(R"({"NAME":"a","Port":80,"unknown":[1,{"x":2}]})", r).has_value());
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.port, 80);
  // Members apply in order, so a later member that folds to the same field wins.
  ASSERT_TRUE(Unmarshal(R"({"name":"x","Name":"y"})", r).has_value());
  EXPECT_EQ(r.name, "y");
}

TEST(JsonDecode, NullLeavesPlainFieldsAndClearsTheRest) {
  Rec r;
  ASSERT_TRUE(
      Unmarshal(R"({"name":null,"port":null,"secure":null,"region":null,"tags":null,"environment":null,"raw":null})", r)
          .has_value());
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.port, 7);
  EXPECT_TRUE(r.secure);
  EXPECT_FALSE(r.region.has_value());
  EXPECT_FALSE(r.tags.has_value());
  EXPECT_TRUE(r.env.empty());
  EXPECT_TRUE(r.raw.empty());
}

TEST(JsonDecode, WrongTypesFailNamingTheMember) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {R"({"port":"80"})", R"(json: cannot unmarshal string into field "port" of type int64)"},
      {R"({"port":1.5})", R"(json: cannot unmarshal number 1.5 into field "port" of type int64)"},
      {R"({"secure":"yes"})", R"(json: cannot unmarshal string into field "secure" of type bool)"},
      {R"({"tags":["a",1]})", R"(json: cannot unmarshal number 1 into field "tags" of type string)"},
      {R"({"environment":[]})", R"(json: cannot unmarshal array into field "environment" of type object)"},
      {R"([1])", R"(json: cannot unmarshal array into value of type object)"},
      {R"({"id":"nope"})", "invalid UUID length: 4"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto s = Unmarshal(c.in, r);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message, c.error) << c.in;
  }
}

TEST(JsonDecode, GenericValuesAndRawValues) {
  Value v;
  ASSERT_TRUE(Unmarshal(R"({"b":[1.0,"x",true,null],"a":{"z":1}})", v).has_value());
  EXPECT_EQ(Marshal(v).value(), R"({"a":{"z":1},"b":[1,"x",true,null]})");
  RawJson raw;
  ASSERT_TRUE(Unmarshal(" { \"k\" : 1.50 } ", raw).has_value());
  EXPECT_EQ(raw.text(), R"({"k":1.50})");
}

TEST(JsonWriter, EscapesLikeThePlatformExpects) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in).value(), c.out) << c.in;
}

TEST(JsonWriter, NumbersInShortestForm) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {{1.0, "1"},
               {2.5, "2.5"},
               {0.1, "0.1"},
               {1e20, "100000000000000000000"},
               {1e21, "1e+21"},
               {1e-7, "1e-7"},
               {1.5e-7, "1.5e-7"},
               {0.000001, "0.000001"},
               {-0.0, "-0"},
               {123456789.0, "123456789"},
               {9007199254740993.0, "9007199254740992"}};
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in).value(), c.out) << c.out;
}

TEST(JsonWriter, RawValuesAreCompactedValidatedAndEscaped) {
  EXPECT_EQ(Marshal(RawJson::FromUnchecked(" { \"a\" : \"<x>\" } ")).value(), R"({"a":"\u003cx\u003e"})");
  auto bad = Marshal(RawJson::FromUnchecked("{oops"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("invalid raw JSON value"), std::string::npos);
  EXPECT_EQ(Marshal(RawJson()).value(), "null");
}

struct Out {
  std::string a;
  std::optional<int64_t> n;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> maybe;
  std::map<std::string, int64_t> m;
  std::optional<Bytes> content;
  void WriteJson(Writer& w) const {
    ObjectWriter o(w);
    o.OmitEmpty("a", a)
        .OmitEmpty("n", n)
        .OmitEmpty("list", list)
        .Always("maybe", maybe)
        .OmitEmpty("m", m)
        .Always("content", content);
  }
};

TEST(JsonWriter, OmissionRules) {
  Out o;
  EXPECT_EQ(Marshal(o).value(), R"({"maybe":null,"content":null})");
  o.n = 0;
  o.maybe = std::vector<std::string>{};
  o.m = {{"b", 2}, {"B", 1}, {"a10", 3}, {"a2", 4}};
  o.content = Bytes{'h', 'i'};
  EXPECT_EQ(Marshal(o).value(), R"({"n":0,"maybe":[],"m":{"B":1,"a10":3,"a2":4,"b":2},"content":"aGk="})");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::string enc;
    AppendBase64(enc, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    auto dec = DecodeBase64(enc);
    ASSERT_TRUE(dec.has_value()) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy").value().size(), 6u);
  for (std::string bad : {"Zm9", "Zm9v=", "Z===", "Zm!v", "Zg==Zg==", "Zg="})
    EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
}

// Long texts go through the vector path where the CPU has one: every length and byte value
// round-trips, and a bad character is reported at its own position wherever it stands.
TEST(Base64, LongTextsRoundTripAndReportTheFirstBadByte) {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  for (size_t n = 0; n <= bytes.size(); n += 13) {
    std::string enc;
    AppendBase64(enc, reinterpret_cast<const uint8_t*>(bytes.data()), n);
    auto dec = DecodeBase64(enc);
    ASSERT_TRUE(dec.has_value()) << n;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), bytes.substr(0, n)) << n;
  }
  std::string enc;
  AppendBase64(enc, reinterpret_cast<const uint8_t*>(bytes.data()), 600);
  // Either block of a pair that the vector path checks together, and the blocks after.
  for (size_t at : {0u, 31u, 32u, 63u, 64u, 95u, 100u, 127u, 128u, 511u, 799u}) {
    for (char bad : {'!', '\x80', '-', '_'}) {
      std::string broken = enc;
      broken[at] = bad;
      auto dec = DecodeBase64(broken);
      ASSERT_FALSE(dec.has_value()) << at << " " << bad;
      EXPECT_EQ(dec.error().message, "illegal base64 data at input byte " + std::to_string(at)) << at << " " << bad;
    }
  }
  std::string wrapped = enc.substr(0, 76) + "\r\n" + enc.substr(76);
  EXPECT_EQ(DecodeBase64(wrapped).value().size(), 600u);
}

}  // namespace
}  // namespace tess::json
