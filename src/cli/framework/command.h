#pragma once
// A tree of nested commands with cobra's conventions: use lines, aliases, suggestion words,
// help texts, examples, per-command flags, argument validators, a persistent pre-run hook
// inherited from the nearest ancestor, a version flag, --help on every command, a built-in
// `help [command]` subcommand, and cobra's error, usage and suggestion output.
//
//   auto root = std::make_unique<Command>();
//   root->use = "tool";
//   auto* add = root->AddCommand(std::make_unique<Command>());
//   add->use = "add <name>";
//   add->short_text = "Add a thing";
//   add->Flags().Bool(verbose, "verbose", 'V', false, "Be verbose");
//   add->args = ExactArgs(1);
//   add->run = [](Command& cmd, const std::vector<std::string>& args) { ...; return Ok(); };
//   Status st = Execute(*root, {"add", "x", "-V"});   // prints errors itself
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/framework/flags.h"
#include "common/error.h"

namespace tess::cli {

class Command;

// Run functions, argument validators and pre-run hooks all receive the command and its
// positional arguments.
using CommandFunc = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;  // use line; its first word is the name
  std::vector<std::string> aliases;
  std::vector<std::string> suggest_for;  // words for which the command is proposed
  std::string short_text;
  std::string long_text;
  std::string example;
  std::string version;  // non-empty: --version prints "<name> version <version>"

  CommandFunc run;                 // absent: a group command that prints its help
  CommandFunc args;                // argument validator; absent: any arguments
  CommandFunc persistent_pre_run;  // runs for this command and every descendant without one

  // What the positional arguments name, in order; with `more_args` the last kind also covers
  // every further argument. Only for the generated shell completions and manual pages.
  std::vector<ValueKind> arg_kinds;
  bool more_args = false;

  bool silence_usage = false;  // no usage text after an error
  bool disable_flags_in_use_line = false;

  // Attaches a child (order of attachment is kept) and returns it.
  Command* AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  std::vector<Command*> SortedChildren() const;  // by name, as help lists them
  Command* Parent() const { return parent_; }
  Command& Root();

  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasAlias(std::string_view word) const;
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // Usage text (ends with a line break) and full help text.
  std::string UsageString() const;
  std::string HelpString() const;

  // Root candidates for an unknown word, in name order.
  std::vector<std::string> SuggestionsFor(std::string_view word) const;

  // Adds the --help flag (and --version where a version is set) unless already present.
  void InitDefaultHelpFlag();
  void InitDefaultVersionFlag();
  // Adds the `help [command]` subcommand to a command that has children.
  void InitDefaultHelpCmd();

  // Walks args down the tree to the deepest matching command (by name or alias) and
  // returns it with the remaining arguments (flags included). `status` fails for an unknown
  // word directly below the root (with suggestions); `command` is then the root.
  struct Found {
    Command* command;
    std::vector<std::string> args;
    Status status;
  };
  Found Find(const std::vector<std::string>& args);

 private:
  friend Status Execute(Command& root, const std::vector<std::string>& args);
  enum class Outcome { Done, ShowHelp };
  Result<Outcome> ExecuteSelf(const std::vector<std::string>& argv);
  Command* FindNext(std::string_view word) const;
  size_t NamePadding() const;

  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  bool help_value_ = false;     // bound to the default --help flag
  bool version_value_ = false;  // bound to the default --version flag
};

// Runs the command line (without the program name) against the tree under root. Help,
// version and errors are printed here (errors as "Error: <text>" on standard error); the
// returned status tells the caller which exit status to use.
Status Execute(Command& root, const std::vector<std::string>& args);

// Rejects any positional argument (cobra's NoArgs).
Status NoArgs(Command& cmd, const std::vector<std::string>& args);

}  // namespace tess::cli
