/*
 * Turns a command line into the run of one command and produces its help, usage and suggestion
 * text. Execute adds the default help command and flags, Find walks down the tree by positional
 * words, and ExecuteSelf parses the words left over, validates them, calls the nearest
 * persistent_pre_run and then run. A parent owns its children while parent_ is a plain pointer
 * back, so Command pointers are good only as long as the tree lives. Failures come back as Status
 * values, and Execute chooses how to print them.
 */
#include "cli/framework/command.h"

#include <algorithm>
#include <ostream>

#include "common/io.h"
#include "common/log.h"
#include "common/strings.h"

namespace tess::cli {
namespace {

// Least width of the name column in a command listing; a longer sibling name widens it.
constexpr size_t kMinNamePadding = 11;
// Largest number of edits at which a mistyped word still brings up a command name.
constexpr size_t kSuggestionsMinimumDistance = 2;

std::string TrimRightSpace(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    char c = s[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') break;
    --end;
  }
  return std::string(s.substr(0, end));
}

// Edit distance in bytes, kept in two rows: after round i, prev[j] is the cost of turning the
// first i bytes of a into the first j of b. "shw" against "show" gives 1, and an empty a gives
// b.size().
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// A flag with a no_opt_def_val can stand alone, so the word after it is not its value. Null means
// the flag is unknown.
bool TakesValue(const Flag* flag) { return !flag || flag->no_opt_def_val.empty(); }

// A flag word that takes the next word as its value ("--name" or "-n" without "=").
bool TakesNextWord(const std::string& s, const FlagSet& flags) {
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) return TakesValue(flags.Lookup(std::string_view(s).substr(2)));
  // Only a lone shorthand such as `-n` can take the next word; longer forms such as `-abc` are
  // treated as complete.
  return s.starts_with("-") && s.size() == 2 && TakesValue(flags.LookupShorthand(s[1]));
}

// Positional words of args as the tree walk sees them: flag values are skipped, and an
// unknown flag is assumed to take the next word as its value.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      // At most one word is left, and it belongs to this flag, so no positional word can follow.
      // `--name x` ends here at i = 0, since 2 - 0 - 1 is 1.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// args without the first positional occurrence of word.
std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, std::string_view word,
                                        const FlagSet& flags) {
  // Has to skip flag values by the same rule as StripFlags, or the wrong word could go. If --name
  // takes a value, removing `ls` from `--name ls ls` drops the second one and leaves `--name ls`.
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == word) {
      std::vector<std::string> out(args.begin(), args.begin() + long(pos));
      out.insert(out.end(), args.begin() + long(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

// Go's %#q of a string list: raw strings in backquotes where possible.
std::string QuoteList(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    const std::string& s = args[i];
    // A backquoted string has no escapes, so a backquote, DEL or a control character other than
    // tab sends the word to GoQuote, as do invalid UTF-8 and a byte order mark below.
    bool raw = std::none_of(s.begin(), s.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '`' || c == 0x7F || (c < 0x20 && c != '\t');
    });
    if (raw && IsValidUtf8(s) && s.find("\xEF\xBB\xBF") == std::string::npos) {
      out += '`' + s + '`';
    } else {
      out += GoQuote(s);
    }
  }
  return out + "]";
}

void PrintError(const Error& e) { Err() << "Error: " << e.message << '\n'; }

// An opt-in mode's own exit status (ExitWith): the command has said all it has to say.
bool IsQuietExit(const Error& e) { return e.message.empty() && e.exit_status != 1; }

}  // namespace

// Takes ownership of child, which must not be null. The returned pointer stays valid when
// children_ grows, because only the unique_ptr moves and not the command.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::vector<Command*> Command::SortedChildren() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// "ls <model name/id>" gives "ls"; without a space, find returns npos and the whole string is
// kept.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

// Puts the parents' path before use and marks that flags exist, unless use already says so: `tess
// schema infer <file_path> [flags]`.
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (!disable_flags_in_use_line && !flags_.Empty() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

bool Command::HasAlias(std::string_view word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// The built-in help command does not count, so it alone does not make its parent look like a
// group. A command that cannot run counts only if something below it can.
bool Command::IsAvailableCommand() const {
  if (parent_ && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->IsAvailableCommand(); });
}

// Measured over all siblings, including those the listing leaves out.
size_t Command::NamePadding() const {
  if (!parent_) return kMinNamePadding;
  size_t longest = 0;
  for (auto& c : parent_->children_) longest = std::max(longest, c->Name().size());
  return std::max(kMinNamePadding, longest);
}

std::string Command::UsageString() const {
  const bool subcommands = HasAvailableSubCommands();
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (subcommands) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (subcommands) {
    s += "\n\nAvailable Commands:";
    for (Command* c : SortedChildren()) {
      // IsAvailableCommand rejects the built-in help command, so it is let through by name.
      if (!c->IsAvailableCommand() && c->Name() != "help") continue;
      std::string name = c->Name();
      name.resize(std::max(name.size(), c->NamePadding()), ' ');
      s += "\n  " + name + " " + c->short_text;
    }
  }
  if (!flags_.Empty()) s += "\n\nFlags:\n" + TrimRightSpace(flags_.FlagUsages());
  if (subcommands) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  s += '\n';
  return s;
}

std::string Command::HelpString() const {
  std::string s;
  const std::string& text = long_text.empty() ? short_text : long_text;
  if (!text.empty()) s = TrimRightSpace(text) + "\n\n";
  // A command that neither runs nor has children shows its description alone.
  if (Runnable() || !children_.empty()) s += UsageString();
  return s;
}

std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  std::vector<std::string> out;
  const std::string lower_word = AsciiLower(word);
  for (Command* c : SortedChildren()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    std::string lower_name = AsciiLower(name);
    // "shw" finds "show" by distance, while "snap" finds "snapshot" only by prefix, being four
    // edits away. Case is ignored in both tests.
    if (Levenshtein(lower_word, lower_name) <= kSuggestionsMinimumDistance || lower_name.starts_with(lower_word)) {
      out.push_back(name);
    }
    for (auto& s : c->suggest_for) {
      if (EqualFoldAscii(word, s)) out.push_back(name);
    }
  }
  return out;
}

void Command::InitDefaultHelpFlag() {
  // Makes repeated calls harmless and lets a command bring its own help flag. If `h` is already in
  // use, the flag gets no shorthand.
  if (flags_.Lookup("help")) return;
  char shorthand = flags_.LookupShorthand('h') ? 0 : 'h';
  flags_.Bool(help_value_, "help", shorthand, false, "help for " + Name());
}

void Command::InitDefaultVersionFlag() {
  // A command may declare its own version flag, as the root of `tess` does; ExecuteSelf looks it
  // up by name, so either one works.
  if (version.empty() || flags_.Lookup("version")) return;
  char shorthand = flags_.LookupShorthand('v') ? 0 : 'v';
  flags_.Bool(version_value_, "version", shorthand, false, "version for " + Name());
}

void Command::InitDefaultHelpCmd() {
  if (children_.empty() || help_command_) return;
  for (auto& c : children_) {
    if (c->Name() == "help") return;  // the tree brings its own
  }
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_text = "Help about any command";
  help->long_text = "Help provides help for any command in the application.\nSimply type " + Name() +
                    " help [path to command] for full details.";
  // With no words, Find returns the root and its help is shown. An unknown topic is reported on
  // the error stream but still returns Ok.
  help->run = [](Command& cmd, const std::vector<std::string>& args) -> Status {
    Found found = cmd.Root().Find(args);
    if (!found.status) {
      Err() << "Unknown help topic " << QuoteList(args) << '\n' << cmd.Root().UsageString();
      return Ok();
    }
    found.command->InitDefaultHelpFlag();
    found.command->InitDefaultVersionFlag();
    Out() << found.command->HelpString();
    return Ok();
  };
  // Remembered so that IsAvailableCommand can recognise it; a help command supplied by the tree is
  // not recorded and is treated like the others.
  help_command_ = AddCommand(std::move(help));
}

Command* Command::FindNext(std::string_view word) const {
  for (auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

// Descends while the first positional word names a child, removing that word and leaving flags in
// place. `snapshot ls m --id` goes through `snapshot` to `ls` and leaves `m --id` for it to parse.
Command::Found Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // Flags are judged by the current command's own set, so a flag should come after the name of
    // the command that declares it; earlier, it is unknown and hides the next word.
    std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (!next) break;
    rest = ArgsMinusFirst(rest, words[0], c->flags_);
    c = next;
  }
  Found found{c, std::move(rest), Ok()};
  // Without a validator, only the root checks its words: they must name a subcommand.
  if (!c->args && !c->children_.empty() && !c->parent_) {
    std::vector<std::string> words = StripFlags(found.args, c->flags_);
    if (!words.empty()) {
      std::string text = "unknown command " + GoQuote(words[0]) + " for " + GoQuote(c->CommandPath());
      std::vector<std::string> suggestions = c->SuggestionsFor(words[0]);
      if (!suggestions.empty()) {
        text += "\n\nDid you mean this?\n";
        for (auto& s : suggestions) text += "\t" + s + "\n";
      }
      found.status = Fail(std::move(text));
    }
  }
  return found;
}

Result<Command::Outcome> Command::ExecuteSelf(const std::vector<std::string>& argv) {
  if (auto st = flags_.Parse(argv); !st) return Fail(st.error());
  auto bool_flag = [this](std::string_view name) {
    Flag* f = flags_.Lookup(name);
    return f && f->type == FlagType::Bool && *std::get<bool*>(f->target);
  };
  // Help and version are answered before the validator, the hook and run, so `tess snapshot ls
  // --help` needs neither a model name nor a configuration.
  if (bool_flag("help")) return Outcome::ShowHelp;
  if (!version.empty() && bool_flag("version")) {
    Out() << Name() << " version " << version << '\n';
    return Outcome::Done;
  }
  // Such a command shows its help without its words being validated or a startup hook being
  // called.
  if (!Runnable()) return Outcome::ShowHelp;

  const std::vector<std::string>& positional = flags_.Args();
  if (args) {
    if (auto st = args(*this, positional); !st) return Fail(st.error());
  }
  // The search goes upwards and stops at the first hook, so a hook lower in the tree replaces the
  // root's instead of adding to it. It receives the command being run, not the one that owns the
  // hook, which lets HandleCLIStartup decide by name.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run) {
      if (auto st = p->persistent_pre_run(*this, positional); !st) return Fail(st.error());
      break;
    }
  }
  if (auto st = run(*this, positional); !st) return Fail(st.error());
  return Outcome::Done;
}

Status Execute(Command& root, const std::vector<std::string>& args) {
  // Added before the walk below, so that the help command gets a help flag too.
  root.InitDefaultHelpCmd();
  // Help flags exist everywhere before the walk, so "-h" is known to be a bare flag.
  std::vector<Command*> pending{&root};
  while (!pending.empty()) {
    Command* c = pending.back();
    pending.pop_back();
    c->InitDefaultHelpFlag();
    c->InitDefaultVersionFlag();
    for (auto& child : c->Children()) pending.push_back(child.get());
  }

  Command::Found found = root.Find(args);
  Command* cmd = found.command;
  // No command was settled on, so nothing is parsed or run and a short hint takes the place of the
  // full usage text.
  if (!found.status) {
    PrintError(found.status.error());
    Err() << "Run '" << cmd->CommandPath() << " --help' for usage.\n";
    return found.status;
  }
  auto outcome = cmd->ExecuteSelf(found.args);
  if (outcome && *outcome == Command::Outcome::ShowHelp) {
    Out() << cmd->HelpString();
  } else if (!outcome && outcome.error().fatal) {
    // A fatal error is only logged, without the "Error:" line or the usage text.
    LogLine(outcome.error().message);
  } else if (!outcome && !IsQuietExit(outcome.error())) {
    PrintError(outcome.error());
    // Setting silence_usage on either the command or the root drops the usage text; the error line
    // above is printed regardless.
    if (!cmd->silence_usage && !root.silence_usage) Err() << cmd->UsageString() << '\n';
  }
  Out().flush();
  if (!outcome) return Fail(outcome.error());
  return Ok();
}

// Validator for commands that take no words; its message matches the one from Find but carries no
// suggestions.
Status NoArgs(Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) {
    return Fail("unknown command " + GoQuote(args[0]) + " for " + GoQuote(cmd.CommandPath()));
  }
  return Ok();
}

}  // namespace tess::cli
