#pragma once
// Per-command flags bound to caller variables, parsed GNU style (pflag conventions):
// --name=value, --name value, -nvalue, -n value, -n=value, combined short booleans (-Vf),
// "--" ends the flags, and flags may stand anywhere between positional arguments.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace tess::cli {

enum class FlagType { Bool, String, Int, StringArray };

// What a flag value or a positional argument names. Parsing ignores it; the generated shell
// completions and manual pages use it (a path is completed from the file system).
enum class ValueKind { Any, File, Directory };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  FlagType type = FlagType::Bool;
  std::variant<bool*, std::string*, int64_t*, std::vector<std::string>*> target;
  std::string def_value;       // the default as text ("false", "", "0", "[]")
  std::string no_opt_def_val;  // taken when the flag stands without a value; bools: "true"
  bool changed = false;
  ValueKind value_kind = ValueKind::Any;
  std::vector<std::string> value_set;  // the values it accepts, when they are a fixed few

  // Stores one value in the bound variable; the error is the bare conversion failure.
  Status Set(std::string_view value);
  // "bool", "string", "int" or "stringArray".
  std::string_view TypeName() const;
  bool DefaultIsZero() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each declaration writes the default into the bound variable. A shorthand of 0 means
  // none. The returned flag may be adjusted (for example its no_opt_def_val).
  Flag& Bool(bool& target, std::string name, char shorthand, bool def, std::string usage);
  Flag& String(std::string& target, std::string name, char shorthand, std::string def, std::string usage);
  Flag& Int(int64_t& target, std::string name, char shorthand, int64_t def, std::string usage);
  // Repeatable: every use adds one whole value; values are never split at commas.
  Flag& StringArray(std::vector<std::string>& target, std::string name, char shorthand, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c) const;
  bool Changed(std::string_view name) const;
  bool Empty() const { return flags_.empty(); }

  // Parses the arguments; positional arguments end up in Args().
  Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // By name, as help lists them.
  std::vector<const Flag*> Sorted() const;

  // One line per flag, sorted by name, usage texts aligned (pflag's layout).
  std::string FlagUsages() const;

 private:
  Flag& Add(std::unique_ptr<Flag> flag);
  Status ParseLong(const std::string& arg, const std::vector<std::string>& args, size_t& next);
  Status ParseShorts(const std::string& arg, const std::vector<std::string>& args, size_t& next);
  Status SetFlag(Flag& flag, std::string_view value);

  std::vector<std::unique_ptr<Flag>> flags_;  // declaration order
  std::vector<std::string> args_;
};

// The two columns of a flag's help line: its names with the value's name ("-f, --file string")
// and its usage with the default.
struct FlagHelpText {
  std::string names;
  std::string usage;
};
FlagHelpText HelpText(const Flag& f);

// Go's %q of a string: double-quoted with escapes.
std::string GoQuote(std::string_view s);
bool IsValidUtf8(std::string_view s);

}  // namespace tess::cli
