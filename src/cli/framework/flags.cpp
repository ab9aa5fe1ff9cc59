/*
 * Parses command-line words into variables owned by the caller and renders the same flags as help
 * text. Each declaration writes the default and keeps a pointer to the bound variable, which must
 * therefore outlive the set. Parse sorts words into positional arguments and flags; both flag
 * parsers finish in SetFlag, which converts and stores the value and then marks the flag as
 * changed. Flags must be declared before Parse, since an unknown name ends parsing with an error.
 * Number and quoting helpers follow Go so that messages read like pflag's.
 */
#include "cli/framework/flags.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/log.h"
#include "common/strings.h"

namespace tess::cli {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  int32_t c = 0;
  size_t n = DecodeUtf8(s, i, c);
  cp = static_cast<uint32_t>(c);
  return n;
}

// `digits` is a minimum width filled with zeros, so 7 with two digits gives "07". A two-character
// prefix and eight hex digits fit the buffer with room to spare.
void AppendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

// Escapes shared by Go's string and rune quoting; false when `c` needs no escape.
bool AppendControlEscape(std::string& out, uint32_t c) {
  switch (c) {
    case '\a': out += "\\a"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\v': out += "\\v"; return true;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", c, 2);
    return true;
  }
  if (c >= 0x80 && c < 0xA0) {
    AppendHex(out, "\\u", c, 4);
    return true;
  }
  return false;
}

// Handles code points below 0x10000 only, which is enough because the one caller passes a single
// byte. For example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Go's %q of a byte: a quoted character literal.
std::string QuoteChar(char ch) {
  // Plain char may be signed; without this cast a byte such as 0xE9 could widen to a huge code
  // point.
  auto c = static_cast<unsigned char>(ch);
  std::string out = "'";
  if (c == '\'') {
    out += "\\'";
  } else if (c == '\\') {
    out += "\\\\";
  } else if (!AppendControlEscape(out, c)) {
    AppendUtf8(out, c);
  }
  out += '\'';
  return out;
}

// Returns a failed Status; callers that return a Result pass on its error() instead.
Status SyntaxError(const char* fn, std::string_view text) {
  return Fail(std::string("strconv.") + fn + ": parsing " + GoQuote(text) + ": invalid syntax");
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(SyntaxError("ParseBool", s).error());
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoreOk(std::string_view s) {
  // `saw` holds the class of the previous character: '^' at the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else. So "1_000" and "0x_1" pass, while "_1",
  // "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (LowerAscii(s[1]) == 'b' || LowerAscii(s[1]) == 'o' || LowerAscii(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = LowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseInt(s, 0, 64): sign, then 0x/0o/0b/0 prefixes, underscores between digits.
Result<int64_t> ParseInt(std::string_view s0) {
  // Both errors quote s0, the text as given, because s loses its sign and prefix on the way.
  auto range_error = [&] { return Fail("strconv.ParseInt: parsing " + GoQuote(s0) + ": value out of range"); };
  auto syntax_error = [&] { return Fail(SyntaxError("ParseInt", s0).error()); };
  std::string_view s = s0;
  if (s.empty()) return syntax_error();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return syntax_error();
  }
  unsigned base = 10;
  // A prefix needs at least one character after it. A bare "0x" falls to the octal branch, where
  // 'x' counts as digit 33 and is rejected. "0" alone leaves nothing to scan and yields 0, and
  // "010" yields 8.
  if (s[0] == '0') {
    if (s.size() >= 3 && LowerAscii(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false, overflow = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') {
      d = unsigned(LowerAscii(c) - 'a' + 10);
    } else {
      return syntax_error();
    }
    if (d >= base) return syntax_error();
    // Scanning goes on after an overflow, so a bad character further along is still reported as a
    // syntax error rather than as out of range.
    if (!overflow && (__builtin_mul_overflow(n, uint64_t(base), &n) || __builtin_add_overflow(n, uint64_t(d), &n))) {
      overflow = true;
    }
  }
  // The loop skipped underscores wherever they stood; their placement is checked here on the full
  // text, since a prefix may precede one.
  if (underscores && !UnderscoreOk(s0)) return syntax_error();
  constexpr uint64_t kCutoff = uint64_t(1) << 63;
  // n is the magnitude without its sign. 2^63 fits only when negative, and it is returned as the
  // minimum directly because negating it as int64_t would overflow.
  if (overflow || (!neg && n >= kCutoff) || (neg && n > kCutoff)) return range_error();
  if (neg) return n == kCutoff ? std::numeric_limits<int64_t>::min() : -int64_t(n);
  return int64_t(n);
}

}  // namespace

// An empty string is valid. The zero check also keeps the loop from standing still on a bad byte.
bool IsValidUtf8(std::string_view s) {
  uint32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8Length(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = Utf8Length(s, i, cp);
    // A bad byte is escaped alone and decoding resumes at the next one, so valid text after it is
    // kept.
    if (n == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // These two are handled here because AppendControlEscape does not cover them; an unescaped
    // quote would end the literal early.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += char(cp);
    } else if (!AppendControlEscape(out, cp)) {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

// Conversion comes before the write, so a rejected value leaves the variable as it was. `changed`
// is not touched here; SetFlag raises it afterwards.
Status Flag::Set(std::string_view value) {
  switch (type) {
    case FlagType::Bool: {
      auto v = ParseBool(value);
      if (!v) return Fail(v.error());
      *std::get<bool*>(target) = *v;
      break;
    }
    case FlagType::String: *std::get<std::string*>(target) = std::string(value); break;
    case FlagType::Int: {
      auto v = ParseInt(value);
      if (!v) return Fail(v.error());
      *std::get<int64_t*>(target) = *v;
      break;
    }
    case FlagType::StringArray: {
      // `changed` is still false during the first use, so "--x a --x b" clears the list, adds a,
      // then adds b. Raising it before this call would keep the default entries.
      auto& list = *std::get<std::vector<std::string>*>(target);
      if (!changed) list.clear();  // the first use replaces the default
      list.emplace_back(value);
      break;
    }
  }
  return Ok();
}

std::string_view Flag::TypeName() const {
  switch (type) {
    case FlagType::Bool: return "bool";
    case FlagType::String: return "string";
    case FlagType::Int: return "int";
    case FlagType::StringArray: return "stringArray";
  }
  return "";
}

// Compares the default's text, not the bound variable, so the answer stays the same after parsing.
// The literals must match what the declarations store in def_value.
bool Flag::DefaultIsZero() const {
  switch (type) {
    case FlagType::Bool: return def_value == "false";
    case FlagType::String: return def_value.empty();
    case FlagType::Int: return def_value == "0";
    case FlagType::StringArray: return def_value == "[]";
  }
  return true;
}

Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  // A clash is a programming error in the command tree; refuse it loudly.
  if (Lookup(flag->name)) FatalLog("flag redefined: " + flag->name);
  if (flag->shorthand && LookupShorthand(flag->shorthand)) {
    FatalLog(std::string("unable to redefine shorthand '") + flag->shorthand + "' for flag " + flag->name);
  }
  // Flags live behind unique_ptr, so returned references and pointers stay valid when the vector
  // grows.
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::Bool(bool& target, std::string name, char shorthand, bool def, std::string usage) {
  target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->usage = std::move(usage);
  f->type = FlagType::Bool, f->target = &target;
  f->def_value = def ? "true" : "false";
  // With this set, a bool never takes the following word: in "--verbose x", x stays positional,
  // and turning it off needs "--verbose=false".
  f->no_opt_def_val = "true";
  return Add(std::move(f));
}

Flag& FlagSet::String(std::string& target, std::string name, char shorthand, std::string def, std::string usage) {
  // Copied first, because `def` is moved into def_value below.
  target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->usage = std::move(usage);
  f->type = FlagType::String, f->target = &target;
  f->def_value = std::move(def);
  return Add(std::move(f));
}

Flag& FlagSet::Int(int64_t& target, std::string name, char shorthand, int64_t def, std::string usage) {
  target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->usage = std::move(usage);
  f->type = FlagType::Int, f->target = &target;
  f->def_value = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::StringArray(std::vector<std::string>& target, std::string name, char shorthand, std::string usage) {
  // There is no default parameter: the list starts empty, which matches the "[]" text.
  target.clear();
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->usage = std::move(usage);
  f->type = FlagType::StringArray, f->target = &target;
  f->def_value = "[]";
  return Add(std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char c) const {
  // 0 marks a flag without a shorthand; without this check the first such flag would match.
  if (c == 0) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

// An undeclared name gives false, just like a flag that was not used.
bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  return f && f->changed;
}

// Adds the flag's names to the bare conversion error, as in: invalid argument "x" for "-n,
// --count" flag. `changed` is raised only after success.
Status FlagSet::SetFlag(Flag& flag, std::string_view value) {
  if (auto st = flag.Set(value); !st) {
    std::string flag_name = flag.shorthand ? std::string("-") + flag.shorthand + ", --" + flag.name : "--" + flag.name;
    return Fail("invalid argument " + GoQuote(value) + " for " + GoQuote(flag_name) + " flag: " + st.error().message);
  }
  flag.changed = true;
  return Ok();
}

// `next` is the index of the word after `arg`; it advances when that word is consumed as the
// value, so Parse does not see it again.
Status FlagSet::ParseLong(const std::string& arg, const std::vector<std::string>& args, size_t& next) {
  std::string_view name = std::string_view(arg).substr(2);
  // Rejects forms such as "---x" and "--=x", which have no usable name.
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
  size_t eq = name.find('=');
  std::string_view key = name.substr(0, eq);
  Flag* flag = Lookup(key);
  if (!flag) return Fail("unknown flag: --" + std::string(key));
  std::string value;
  // The order matters: an explicit "=" wins, even with nothing after it, which stores an empty
  // value. Next comes no_opt_def_val, and only then the following word, which is taken even if it
  // starts with a dash.
  if (eq != std::string_view::npos) {
    value = name.substr(eq + 1);
  } else if (!flag->no_opt_def_val.empty()) {
    value = flag->no_opt_def_val;
  } else if (next < args.size()) {
    value = args[next++];
  } else {
    return Fail("flag needs an argument: " + arg);
  }
  return SetFlag(*flag, value);
}

// Works through the letters from left to right. In "-Vf out" with V a bool, V gets "true" and
// `rest` is "f"; f then has no letters left and takes "out". In "-n5", n takes "5" and the loop
// ends.
Status FlagSet::ParseShorts(const std::string& arg, const std::vector<std::string>& args, size_t& next) {
  std::string_view shorthands = std::string_view(arg).substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    Flag* flag = LookupShorthand(c);
    if (!flag) {
      return Fail("unknown shorthand flag: " + QuoteChar(c) + " in -" + std::string(shorthands));
    }
    std::string value;
    std::string_view rest = shorthands.substr(1);
    // Needs at least one character after the "=". With "-n=" this test fails, and an n that
    // requires a value receives "=" itself.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest = {};
    } else if (!flag->no_opt_def_val.empty()) {
      value = flag->no_opt_def_val;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Fail("flag needs an argument: " + QuoteChar(c) + " in -" + std::string(shorthands));
    }
    // Letters before a failing one have already been stored and stay so.
    if (auto st = SetFlag(*flag, value); !st) return st;
    shorthands = rest;
  }
  return Ok();
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the positional arguments are reset; values and `changed` marks from an earlier call
  // remain.
  args_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& s = args[next++];
    // A lone "-" and the empty string count as positional arguments.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    Status st;
    if (s[1] == '-') {
      if (s.size() == 2) {
        // `next` is already past the "--", so the marker itself is dropped and everything after it
        // is positional, dashes included.
        args_.insert(args_.end(), args.begin() + long(next), args.end());
        break;
      }
      st = ParseLong(s, args, next);
    } else {
      st = ParseShorts(s, args, next);
    }
    if (!st) return st;
  }
  return Ok();
}

FlagHelpText HelpText(const Flag& f) {
  FlagHelpText text;
  text.names = f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
  // A `quoted` word in the usage names the value; otherwise the type does.
  std::string usage = f.usage;
  std::string varname(f.type == FlagType::Bool ? "" : f.TypeName());
  // "write to `path`" names the value path and shows the usage as "write to path". With a single
  // backquote the text stays unchanged.
  if (size_t i = usage.find('`'); i != std::string::npos) {
    if (size_t j = usage.find('`', i + 1); j != std::string::npos) {
      varname = usage.substr(i + 1, j - i - 1);
      usage = usage.substr(0, i) + varname + usage.substr(j + 1);
    }
  }
  if (!varname.empty()) text.names += " " + varname;
  // Shows what the flag takes when given without a value, as in --color[="auto"]. The usual "true"
  // of a bool is left out as noise.
  if (!f.no_opt_def_val.empty()) {
    if (f.type == FlagType::String) {
      text.names += "[=\"" + f.no_opt_def_val + "\"]";
    } else if (f.type != FlagType::Bool || f.no_opt_def_val != "true") {
      text.names += "[=" + f.no_opt_def_val + "]";
    }
  }
  text.usage = usage;
  if (!f.DefaultIsZero()) {
    text.usage += f.type == FlagType::String ? " (default " + GoQuote(f.def_value) + ")"
                                             : " (default " + f.def_value + ")";
  }
  return text;
}

// The pointers refer to flags owned by this set and must not outlive it; the declaration order
// itself is untouched.
std::vector<const Flag*> FlagSet::Sorted() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  size_t max_left = 0;
  for (const Flag* f : Sorted()) {
    FlagHelpText text = HelpText(*f);
    // Six blanks take the place of the margin plus "-f, ", so the long names line up whether or
    // not there is a shorthand.
    Line line{(f->shorthand ? "  " : "      ") + text.names, std::move(text.usage)};
    max_left = std::max(max_left, line.left.size());
    lines.push_back(std::move(line));
  }
  std::string out;
  for (auto& l : lines) {
    out += l.left;
    // Widths are counted in bytes. The longest left column gets three blanks, shorter ones more,
    // so the usage texts start in the same column.
    out.append(max_left - l.left.size() + 3, ' ');
    out += l.right;
    out += '\n';
  }
  return out;
}

}  // namespace tess::cli
