// The flag parser: GNU-style forms, repeatable values, bare defaults and pflag's wording.
#include <gtest/gtest.h>

#include <ostream>

#include "cli/framework/flags.h"

// Expected values name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tess::cli {
namespace {

// The initial values equal the defaults declared in Parse, so an expected {} stands for nothing
// set, with tail at 100. The comparison covers new fields by itself, but the printer below has to
// be extended by hand.
struct Values {
  bool verbose = false, force = false;
  std::string name;
  int64_t tail = 100;
  std::vector<std::string> params;
  std::string copy;
  std::vector<std::string> positional;
  friend bool operator==(const Values&, const Values&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << "verbose=" << v.verbose << " force=" << v.force << " name=" << v.name << " tail=" << v.tail
              << " params=" << testing::PrintToString(v.params) << " copy=" << v.copy
              << " positional=" << testing::PrintToString(v.positional);
  }
};

struct Parsed {
  Values values;
  Status status;
};

// Declares the flags on a local FlagSet bound to the returned values, then parses. The set can go
// away afterwards because the results live in p. Positional words are copied on failure too, so
// callers look at status first.
Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  FlagSet f;
  Values& v = p.values;
  f.Bool(v.verbose, "verbose", 'V', false, "Be verbose");
  f.Bool(v.force, "force", 'f', false, "Force it");
  f.String(v.name, "name", 'n', "", "A name");
  f.Int(v.tail, "tail", 't', 100, "Lines");
  f.StringArray(v.params, "param", 'p', "A parameter");
  // Once this is set, copy takes a value only after "=": -c ID yields getLatest and leaves ID
  // positional.
  f.String(v.copy, "copy", 'c', "", "Copy from").no_opt_def_val = "getLatest";
  p.status = f.Parse(args);
  v.positional = f.Args();
  return p;
}

using Strings = std::vector<std::string>;

TEST(FlagParser, AcceptsEveryForm) {
  struct Case {
    Strings args;
    Values want;
  };
  // In a group of shorthands the bools are consumed one at a time and the first flag that needs a
  // value takes the rest, so -Vfnx sets V and f and gives name x. A flag waiting for a value
  // accepts the next word even when it begins with a dash, as -n -V shows. Integers accept base
  // prefixes and underscores: 0x10 is 16, 010 is 8, 1_000 is 1000.
  const Case cases[] = {
      {{}, {}},
      {{"--name=x"}, {.name = "x"}},
      {{"--name", "x"}, {.name = "x"}},
      {{"--name=a=b"}, {.name = "a=b"}},
      {{"-nx"}, {.name = "x"}},
      {{"-n", "x"}, {.name = "x"}},
      {{"-n=x"}, {.name = "x"}},
      {{"-n", "-V"}, {.name = "-V"}},
      {{"-Vf"}, {.verbose = true, .force = true}},
      {{"-Vfnx"}, {.verbose = true, .force = true, .name = "x"}},
      {{"-V", "--verbose=false"}, {}},
      {{"-V=false"}, {}},
      // A bool takes no separate value word.
      {{"--verbose", "false"}, {.verbose = true, .positional = {"false"}}},
      {{"a", "--name", "x", "b", "-V", "c"}, {.verbose = true, .name = "x", .positional = {"a", "b", "c"}}},
      {{"a", "--", "--name", "x", "-V"}, {.positional = {"a", "--name", "x", "-V"}}},
      {{"-", "b"}, {.positional = {"-", "b"}}},
      // Repeatable values stay whole: commas never split them.
      {{"-p", "a,b", "--param=c", "--param", "d,e,"}, {.params = {"a,b", "c", "d,e,"}}},
      {{"-t", "0x10"}, {.tail = 16}},
      {{"--tail=-5"}, {.tail = -5}},
      {{"--tail=1_000"}, {.tail = 1000}},
      {{"-t010"}, {.tail = 8}},
      // The bare form takes the default; a value needs "=".
      {{"--copy"}, {.copy = "getLatest"}},
      {{"-c"}, {.copy = "getLatest"}},
      {{"--copy=ID"}, {.copy = "ID"}},
      {{"--copy="}, {}},
      {{"-c=ID"}, {.copy = "ID"}},
      {{"-c", "ID"}, {.copy = "getLatest", .positional = {"ID"}}},
      {{"--copy", "ID"}, {.copy = "getLatest", .positional = {"ID"}}},
      {{"-Vc"}, {.verbose = true, .copy = "getLatest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = Parse(c.args);
    ASSERT_TRUE(p.status) << p.status.error().message;
    EXPECT_EQ(p.values, c.want);
  }
}

TEST(FlagParser, RejectsWithPflagWording) {
  struct Case {
    Strings args;
    std::string error;
  };
  // For a group, the error quotes what is left when the flag is reached: -Vx is reported as in -x.
  // Rejected values are quoted with escapes, so a quote mark or a line feed inside them cannot
  // break up the message.
  const Case cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-Vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"-Vn"}, "flag needs an argument: 'n' in -n"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-t", "abc"},
       "invalid argument \"abc\" for \"-t, --tail\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--tail="}, "invalid argument \"\" for \"-t, --tail\" flag: strconv.ParseInt: parsing \"\": invalid syntax"},
      {{"--tail=1__0"},
       "invalid argument \"1__0\" for \"-t, --tail\" flag: strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {{"--tail=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-t, --tail\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"--verbose=maybe"},
       "invalid argument \"maybe\" for \"-V, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"-t", "a\"b\n"},
       "invalid argument \"a\\\"b\\n\" for \"-t, --tail\" flag: strconv.ParseInt: parsing \"a\\\"b\\n\": invalid "
       "syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = Parse(c.args);
    // Must be an ASSERT: the next line reads the error, which exists just for a failed status.
    ASSERT_FALSE(p.status);
    EXPECT_EQ(p.status.error().message, c.error);
  }
}

TEST(FlagParser, Int64Limits) {
  EXPECT_EQ(Parse({"--tail=9223372036854775807"}).values.tail, INT64_MAX);
  // The magnitude of the minimum is one more than the maximum, so a parser that reads the digits
  // as a positive int64_t before negating would fail here.
  EXPECT_EQ(Parse({"--tail=-9223372036854775808"}).values.tail, INT64_MIN);
  EXPECT_FALSE(Parse({"--tail=9223372036854775808"}).status);
}

TEST(FlagParser, UsagesAreSortedAndAligned) {
  FlagSet f;
  bool b = false;
  std::string s;
  int64_t i = 0;
  std::vector<std::string> list;
  // Each declaration writes its default into the bound variable at once, and s is bound three
  // times: it goes from eu to empty and stays so.
  f.String(s, "zone", 0, "eu", "Zone to use");
  f.Bool(b, "all", 'a', false, "Everything");
  f.Int(i, "tail", 't', 100, "Lines");
  f.StringArray(list, "param", 0, "A parameter");
  f.String(s, "copy-associations", 'c', "", "Copy").no_opt_def_val = "getLatest";
  // The word in backquotes replaces the type name in the left column and loses its quotes in the
  // text.
  f.String(s, "out", 'o', "", "Write to `file`");
  // The lines are sorted by long name, not by order of declaration, and the copy-associations
  // entry sets the column for the descriptions. Defaults are shown for tail and zone, while false
  // and empty ones are left out.
  EXPECT_EQ(f.FlagUsages(),
            "  -a, --all                                      Everything\n"
            "  -c, --copy-associations string[=\"getLatest\"]   Copy\n"
            "  -o, --out file                                 Write to file\n"
            "      --param stringArray                        A parameter\n"
            "  -t, --tail int                                 Lines (default 100)\n"
            "      --zone string                              Zone to use (default \"eu\")\n");
  EXPECT_EQ(s, "");  // the last declaration bound to s wrote its default
  EXPECT_EQ(i, 100);
}

}  // namespace
}  // namespace tess::cli
