#include "completion.h"

#include <cctype>

#include "tree.h"

namespace tess::docgen {
namespace {

using cli::Command;
using cli::Flag;
using cli::ValueKind;

// A single-quoted word of bash or zsh.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string KindWord(ValueKind kind) {
  switch (kind) {
    case ValueKind::File: return "file";
    case ValueKind::Directory: return "dir";
    case ValueKind::Any: break;
  }
  return "any";
}

std::string Join(const std::vector<std::string>& words, const std::string& sep = " ") {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// What follows the flag: "none", "any", "file", "dir" or "words:A B".
std::string ValueSpec(const Flag& f) {
  if (!TakesValue(f)) return "none";
  if (!f.value_set.empty()) return "words:" + Join(f.value_set);
  return KindWord(f.value_kind);
}

// The kinds of the positional arguments; a trailing "..." repeats the last.
std::string ArgKinds(const Command& c) {
  std::vector<std::string> kinds;
  for (ValueKind k : c.arg_kinds) kinds.push_back(KindWord(k));
  if (c.more_args && !kinds.empty()) kinds.back() += "...";
  return Join(kinds);
}

std::vector<std::string> FlagWords(const Command& c) {
  std::vector<std::string> words;
  for (const Flag* f : c.Flags().Sorted()) {
    words.push_back("--" + f->name);
    if (f->shorthand) words.push_back(std::string("-") + f->shorthand);
  }
  return words;
}

std::vector<std::string> ChildNames(const Command& c) {
  std::vector<std::string> names;
  for (Command* child : ListedChildren(c)) names.push_back(child->Name());
  return names;
}

std::string Identifier(const std::string& path) {
  std::string out;
  for (char ch : path) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

}  // namespace

std::string BashCompletion(Command& root) {
  const std::string program = root.Name();
  const std::string fn = "_" + Identifier(program);
  const auto commands = AllCommands(root);
  std::string s;
  s += "# bash completion for " + program + "\n";
  s += "# Generated from the command tree of " + program + " at build time; do not edit.\n\n";

  s += "# REPLY: the command that the word $2 names below the command $1, if any.\n";
  s += fn + "_child() {\n  case \"$1/$2\" in\n";
  for (Command* c : commands) {
    for (Command* child : ListedChildren(*c)) {
      std::vector<std::string> pats{Quote(c->CommandPath() + "/" + child->Name())};
      for (const auto& a : child->aliases) pats.push_back(Quote(c->CommandPath() + "/" + a));
      s += "    " + Join(pats, "|") + ") REPLY=" + Quote(child->Name()) + " ;;\n";
    }
  }
  s += "    *) REPLY= ;;\n  esac\n}\n\n";

  s += "# REPLY: what the flag $2 of the command $1 takes: none, any, file, dir, words:LIST,\n";
  s += "# or unknown.\n";
  s += fn + "_flag() {\n  case \"$1/$2\" in\n";
  for (Command* c : commands) {
    for (const Flag* f : c->Flags().Sorted()) {
      std::vector<std::string> pats{Quote(c->CommandPath() + "/--" + f->name)};
      if (f->shorthand) pats.push_back(Quote(c->CommandPath() + "/-" + std::string(1, f->shorthand)));
      s += "    " + Join(pats, "|") + ") REPLY=" + Quote(ValueSpec(*f)) + " ;;\n";
    }
  }
  s += "    *) REPLY=unknown ;;\n  esac\n}\n\n";

  s += "# The subcommands, flags and argument kinds of the command $1.\n";
  s += fn + "_command() {\n  case \"$1\" in\n";
  for (Command* c : commands) {
    s += "    " + Quote(c->CommandPath()) + ")\n";
    s += "      subs=" + Quote(Join(ChildNames(*c))) + "\n";
    s += "      flags=" + Quote(Join(FlagWords(*c))) + "\n";
    s += "      kinds=" + Quote(ArgKinds(*c)) + " ;;\n";
  }
  s += "  esac\n}\n\n";

  s += fn +
       "_values() {\n"
       "  case $1 in\n"
       "    file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
       "    dir) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n"
       "    words:*) mapfile -t COMPREPLY < <(compgen -W \"${1#words:}\" -- \"$cur\") ;;\n"
       "    *) COMPREPLY=() ;;\n"
       "  esac\n"
       "}\n\n";

  // The walk mirrors how the program finds its command: the first positional word below a
  // command may name a subcommand; a flag that takes a value hides the next word; an unknown
  // flag is taken to have one; "--" ends the flags and the subcommands.
  s += fn +
       "() {\n"
       "  local cur=${COMP_WORDS[COMP_CWORD]} path=" +
       Quote(program) +
       " nargs=0 ended=0 want= i w REPLY\n"
       "  local subs flags kinds\n"
       "  COMPREPLY=()\n"
       "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "    w=${COMP_WORDS[i]}\n"
       "    if ((ended)) || [[ $w != -* ]]; then\n"
       "      if ((!ended && nargs == 0)); then\n"
       "        " +
       fn +
       "_child \"$path\" \"$w\"\n"
       "        if [[ -n $REPLY ]]; then path+=\" $REPLY\"; continue; fi\n"
       "      fi\n"
       "      ((nargs++))\n"
       "      continue\n"
       "    fi\n"
       "    if [[ $w == -- ]]; then ended=1; continue; fi\n"
       "    " +
       fn +
       "_flag \"$path\" \"$w\"\n"
       "    # bash splits \"--flag=value\" into the flag, \"=\" and the value.\n"
       "    if [[ ${COMP_WORDS[i+1]-} == = ]]; then\n"
       "      if ((i + 2 == COMP_CWORD)); then want=$REPLY; break; fi\n"
       "      ((i += 2))\n"
       "      continue\n"
       "    fi\n"
       "    if [[ $REPLY == none || $w == *=* ]] || [[ $w != --* && ${#w} != 2 ]]; then continue; fi\n"
       "    if ((i + 1 == COMP_CWORD)); then want=$REPLY; break; fi\n"
       "    ((i++))\n"
       "  done\n"
       "  if [[ -n $want ]]; then\n"
       "    " +
       fn +
       "_values \"$want\"\n"
       "    return 0\n"
       "  fi\n"
       "  " +
       fn +
       "_command \"$path\"\n"
       "  if ((!ended)) && [[ $cur == -* ]]; then\n"
       "    mapfile -t COMPREPLY < <(compgen -W \"$flags\" -- \"$cur\")\n"
       "  elif ((!ended && nargs == 0)) && [[ -n $subs ]]; then\n"
       "    mapfile -t COMPREPLY < <(compgen -W \"$subs\" -- \"$cur\")\n"
       "  else\n"
       "    local -a k=($kinds)\n"
       "    if ((nargs < ${#k[@]})); then\n"
       "      want=${k[nargs]}\n"
       "    elif ((${#k[@]})) && [[ ${k[-1]} == *... ]]; then\n"
       "      want=${k[-1]}\n"
       "    fi\n"
       "    " +
       fn +
       "_values \"${want%...}\"\n"
       "  fi\n"
       "  return 0\n"
       "}\n\n";
  s += "complete -F " + fn + " " + program + "\n";
  return s;
}

namespace {

// A text inside the brackets or after the colon of a zsh _arguments word, inside single
// quotes.
std::string ZshDescription(const std::string& text) {
  std::string out;
  for (char c : FirstLine(text)) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    if (c == '\'') {
      out += "'\\''";
      continue;
    }
    out += c;
  }
  return out;
}

std::string ZshAction(ValueKind kind, const std::vector<std::string>& values) {
  if (!values.empty()) return "(" + Join(values) + ")";
  switch (kind) {
    case ValueKind::File: return "_files";
    case ValueKind::Directory: return "_files -/";
    case ValueKind::Any: break;
  }
  return " ";
}

std::string ZshFlagWord(const Flag& f) {
  const bool repeat = f.type == cli::FlagType::StringArray;
  const bool value = f.type != cli::FlagType::Bool;
  // "=" takes "--name value" and "--name=value"; "=-" only "--name=value" (a bare form exists).
  std::string long_suffix = !value ? "" : TakesValue(f) ? "=" : "=-";
  std::string short_suffix = !value ? "" : TakesValue(f) ? "+" : "-";
  std::string desc = "[" + ZshDescription(f.usage) + "]";
  if (value) desc += ":value:" + ZshAction(f.value_kind, f.value_set);
  std::string word;
  if (f.shorthand) {
    std::string s(1, f.shorthand);
    if (!repeat) word += "'(-" + s + " --" + f.name + ")'";
    word += repeat ? "'*'" : "";
    word += "{-" + s + short_suffix + ",--" + f.name + long_suffix + "}'" + desc + "'";
  } else {
    word += "'" + std::string(repeat ? "*" : "") + "--" + f.name + long_suffix + desc + "'";
  }
  return word;
}

}  // namespace

std::string ZshCompletion(Command& root) {
  const std::string program = root.Name();
  std::string s = "#compdef " + program + "\n";
  s += "# zsh completion for " + program + "\n";
  s += "# Generated from the command tree of " + program + " at build time; do not edit.\n\n";
  for (Command* c : AllCommands(root)) {
    const std::string fn = "_" + Identifier(c->CommandPath());
    const auto children = ListedChildren(*c);
    s += fn + "() {\n";
    std::vector<std::string> words;
    for (const Flag* f : c->Flags().Sorted()) words.push_back(ZshFlagWord(*f));
    if (!children.empty()) {
      s += "  local curcontext=$curcontext state state_descr line ret=1\n"
           "  typeset -A opt_args\n";
      words.push_back("'1: :->command'");
      words.push_back("'*:: :->argument'");
      s += "  _arguments -C -s -S : \\\n    " + Join(words, " \\\n    ") + " && ret=0\n";
      s += "  case $state in\n"
           "    command)\n"
           "      local -a commands=(\n";
      for (Command* child : children)
        s += "        " + Quote(child->Name() + ":" + FirstLine(child->short_text)) + "\n";
      s += "      )\n"
           "      _describe -t commands " +
           Quote(c->CommandPath() + " command") +
           " commands && ret=0 ;;\n"
           "    argument)\n"
           "      curcontext=${curcontext%:*:*}:" +
           Identifier(c->CommandPath()) +
           "-$words[1]:\n"
           "      case $words[1] in\n";
      for (Command* child : children) {
        std::vector<std::string> names{child->Name()};
        names.insert(names.end(), child->aliases.begin(), child->aliases.end());
        s += "        " + Join(names, "|") + ") _" + Identifier(child->CommandPath()) + " && ret=0 ;;\n";
      }
      s += "      esac ;;\n"
           "  esac\n"
           "  return ret\n";
    } else {
      for (size_t i = 0; i < c->arg_kinds.size(); ++i) {
        const bool rest = c->more_args && i + 1 == c->arg_kinds.size();
        words.push_back("'" + (rest ? std::string("*") : std::to_string(i + 1)) +
                        ":argument:" + ZshAction(c->arg_kinds[i], {}) + "'");
      }
      s += "  _arguments -s -S : \\\n    " + Join(words, " \\\n    ") + "\n";
    }
    s += "}\n\n";
  }
  s += "_" + Identifier(program) + " \"$@\"\n";
  return s;
}

namespace {

// A single-quoted fish word: only \ and ' are special inside.
std::string QuoteFish(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishValue(ValueKind kind, const std::vector<std::string>& values) {
  if (!values.empty()) return " -f -a " + QuoteFish(Join(values));
  switch (kind) {
    case ValueKind::File: return " -F";
    case ValueKind::Directory: return " -f -a '(__fish_complete_directories (commandline -ct))'";
    case ValueKind::Any: break;
  }
  return " -f";
}

}  // namespace

std::string FishCompletion(Command& root) {
  const std::string program = root.Name();
  const std::string fn = "__" + Identifier(program);
  const auto commands = AllCommands(root);
  std::string s = "# fish completion for " + program + "\n";
  s += "# Generated from the command tree of " + program + " at build time; do not edit.\n\n";

  s += "function " + fn + "_child --argument-names path word\n  switch \"$path/$word\"\n";
  for (Command* c : commands) {
    for (Command* child : ListedChildren(*c)) {
      std::vector<std::string> pats{QuoteFish(c->CommandPath() + "/" + child->Name())};
      for (const auto& a : child->aliases) pats.push_back(QuoteFish(c->CommandPath() + "/" + a));
      s += "    case " + Join(pats) + "\n      echo " + QuoteFish(child->Name()) + "\n";
    }
  }
  s += "    case '*'\n      return 1\n  end\nend\n\n";

  s += "# Whether the flag takes the next word as its value (an unknown flag is taken to).\n";
  s += "function " + fn + "_flag_takes_value --argument-names path word\n  switch \"$path/$word\"\n";
  std::vector<std::string> with, without;
  for (Command* c : commands) {
    for (const Flag* f : c->Flags().Sorted()) {
      auto& list = TakesValue(*f) ? with : without;
      list.push_back(QuoteFish(c->CommandPath() + "/--" + f->name));
      if (f->shorthand) list.push_back(QuoteFish(c->CommandPath() + "/-" + std::string(1, f->shorthand)));
    }
  }
  if (!with.empty()) s += "    case " + Join(with) + "\n      return 0\n";
  if (!without.empty()) s += "    case " + Join(without) + "\n      return 1\n";
  s += "  end\n  string match -qr -- '^(--[^=]+|-.)$' $word\nend\n\n";

  // The same walk as the program's: see the bash script.
  s += "# The command that the words before the cursor name, and how many arguments follow it.\n";
  s += "function " + fn +
       "_walk\n"
       "  set -l words (commandline -opc)\n"
       "  set -l path " +
       QuoteFish(program) +
       "\n"
       "  set -l nargs 0\n"
       "  set -l skip 0\n"
       "  set -l ended 0\n"
       "  for w in $words[2..-1]\n"
       "    if test $skip = 1\n"
       "      set skip 0\n"
       "    else if test $ended = 0; and test \"$w\" = --\n"
       "      set ended 1\n"
       "    else if test $ended = 0; and string match -q -- '-*' $w\n"
       "      " +
       fn +
       "_flag_takes_value $path $w; and set skip 1\n"
       "    else if test $ended = 0; and test $nargs = 0; and set -l next (" +
       fn +
       "_child $path $w)\n"
       "      set path \"$path $next\"\n"
       "    else\n"
       "      set nargs (math $nargs + 1)\n"
       "    end\n"
       "  end\n"
       "  echo $path\n"
       "  echo $nargs\n"
       "end\n\n";
  s += "# Whether the cursor is below the command $argv[1] (after $argv[2] arguments; N+ for at least N).\n";
  s += "function " + fn +
       "_at\n"
       "  set -l at (" +
       fn +
       "_walk)\n"
       "  test \"$at[1]\" = \"$argv[1]\"; or return 1\n"
       "  set -q argv[2]; or return 0\n"
       "  if string match -q -- '*+' $argv[2]\n"
       "    test $at[2] -ge (string trim -r -c + -- $argv[2])\n"
       "  else\n"
       "    test $at[2] = $argv[2]\n"
       "  end\n"
       "end\n\n";

  s += "complete -c " + program + " -f\n";
  for (Command* c : commands) {
    const std::string at = fn + "_at " + QuoteFish(c->CommandPath());
    for (Command* child : ListedChildren(*c)) {
      s += "complete -c " + program + " -n " + QuoteFish(at + " 0") + " -a " + QuoteFish(child->Name()) + " -d " +
           QuoteFish(FirstLine(child->short_text)) + "\n";
    }
    for (const Flag* f : c->Flags().Sorted()) {
      s += "complete -c " + program + " -n " + QuoteFish(at) + " -l " + f->name;
      if (f->shorthand) s += " -s " + std::string(1, f->shorthand);
      if (TakesValue(*f)) s += " -r" + FishValue(f->value_kind, f->value_set);
      s += " -d " + QuoteFish(FirstLine(f->usage)) + "\n";
    }
    for (size_t i = 0; i < c->arg_kinds.size(); ++i) {
      if (c->arg_kinds[i] == ValueKind::Any) continue;
      const bool rest = c->more_args && i + 1 == c->arg_kinds.size();
      s += "complete -c " + program + " -n " + QuoteFish(at + " " + std::to_string(i) + (rest ? "+" : "")) +
           FishValue(c->arg_kinds[i], {}) + "\n";
    }
  }
  return s;
}

}  // namespace tess::docgen
