// The command tree on a small fixture: order of work, hooks, help and usage layout, errors
// and suggestions, run in-process with captured streams.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/framework/command.h"
#include "cli/utils/validators.h"
#include "common/io.h"

namespace tess::cli {
namespace {

using Strings = std::vector<std::string>;

// A tree of app with grp (alias g, holding leaf and alpha) and own (holding work), whose callbacks
// append to log so that tests can check what ran and in which order. The callbacks capture this
// and the flags are bound to members, so a Fixture has to stay where it was built. Tests use a
// fresh one for each command line, because Execute adds to the tree and log keeps growing.
struct Fixture {
  std::unique_ptr<Command> root;
  // These pointers borrow from the tree that root owns and are valid as long as root is.
  Command* grp = nullptr;
  Command* leaf = nullptr;
  Command* own = nullptr;  // a subtree with its own hook
  std::vector<std::string> log;
  bool verbose = false;
  std::string name;
  std::vector<std::string> tags;
  // Read when the hook runs, so a test can set it after construction.
  bool fail_hook = false;

  Fixture() {
    root = std::make_unique<Command>();
    root->use = "app";
    root->version = "1.0";
    root->run = [this](Command& c, const Strings& a) { return Record("run", c, a); };
    root->persistent_pre_run = [this](Command& c, const Strings& a) -> Status {
      // Noted before the failure check, so a failing hook still shows up in log.
      Note("root-hook", c, a);
      if (fail_hook) return Fail("no settings");
      return Ok();
    };

    auto g = std::make_unique<Command>();
    g->use = "grp COMMAND";
    g->short_text = "Group of things";
    g->aliases = {"g"};
    // With no run of its own, grp answers stray words with its help and success; this validator
    // does not turn them into an error.
    g->args = NoArgs;
    g->silence_usage = true;
    grp = root->AddCommand(std::move(g));

    auto l = std::make_unique<Command>();
    l->use = "leaf <x>";
    l->short_text = "Leaf thing";
    // Help trims the trailing blanks and line feed, then puts one blank line before the usage.
    l->long_text = "A leaf.\nIt does things.  \n";
    l->example = "app grp leaf x";
    l->suggest_for = {"foliage"};
    // CheckArgsEqual already puts the usage into its message, so without this a wrong count would
    // print it twice.
    l->silence_usage = true;
    l->args = [this](Command& c, const Strings& a) -> Status {
      Note("validate", c, a);
      return cliutils::CheckArgsEqual(1)(c, a);
    };
    l->run = [this](Command& c, const Strings& a) { return Record("run", c, a); };
    l->Flags().Bool(verbose, "verbose", 'V', false, "Be verbose");
    // A shorthand of 0 means none, which is why --name stands alone in the usage below.
    l->Flags().String(name, "name", 0, "", "A name");
    l->Flags().StringArray(tags, "tag", 0, "A tag");
    leaf = grp->AddCommand(std::move(l));

    auto a = std::make_unique<Command>();
    a->use = "alpha";
    a->short_text = "First by name";
    a->silence_usage = true;
    a->run = [this](Command& c, const Strings& args) { return Record("run", c, args); };
    grp->AddCommand(std::move(a));

    auto o = std::make_unique<Command>();
    o->use = "own";
    o->short_text = "Has its own hook";
    // For commands under own this hook takes the place of the one on root; the two do not both
    // run.
    o->persistent_pre_run = [this](Command& c, const Strings& a) { return Record("own-hook", c, a); };
    own = root->AddCommand(std::move(o));
    auto w = std::make_unique<Command>();
    w->use = "work";
    w->short_text = "Works";
    w->silence_usage = true;
    w->run = [this](Command& c, const Strings& a) -> Status {
      Note("run", c, a);
      return Fail("it broke");
    };
    own->AddCommand(std::move(w));
  }

  void Note(const std::string& what, Command& c, const Strings& a) {
    // For leaf with the argument x and what set to run, the entry is run:app grp leaf x. The path
    // uses real names, so a call through the alias g logs the same.
    std::string entry = what + ":" + c.CommandPath();
    for (auto& s : a) entry += " " + s;
    log.push_back(entry);
  }
  // A step that only notes that it ran.
  Status Record(const std::string& what, Command& c, const Strings& a) {
    Note(what, c, a);
    return Ok();
  }
};

struct Outcome {
  Status status;
  std::string out, err;
};

// Runs one command line against the fixture with all streams replaced, and copies the captured
// text out before the local streams go away.
Outcome Exec(Fixture& f, const Strings& args) {
  std::ostringstream out, err;
  std::istringstream in;
  // The -1 means there is no terminal descriptor behind the input.
  ScopedIO io(IO{&out, &err, &in, -1});
  Outcome r{Execute(*f.root, args), "", ""};
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The example appears exactly as set, without indentation, and the flag descriptions share one
// column set by the longest entry, --tag stringArray.
const char* kLeafUsage =
    "Usage:\n"
    "  app grp leaf <x> [flags]\n"
    "\n"
    "Examples:\n"
    "app grp leaf x\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for leaf\n"
    "      --name string       A name\n"
    "      --tag stringArray   A tag\n"
    "  -V, --verbose           Be verbose\n";

TEST(CommandTree, RunsValidatorThenNearestHookThenRun) {
  Fixture f;
  // Flags may stand between and after positional words. Just x is left as an argument, which meets
  // the validator's count of one, and a,b stays a single tag.
  Outcome r = Exec(f, {"grp", "leaf", "--name", "n", "x", "--tag", "a,b", "-V"});
  ASSERT_TRUE(r.status) << r.err;
  EXPECT_EQ(f.log, (Strings{"validate:app grp leaf x", "root-hook:app grp leaf x", "run:app grp leaf x"}));
  EXPECT_EQ(f.name, "n");
  EXPECT_EQ(f.tags, Strings{"a,b"});
  EXPECT_TRUE(f.verbose);

  Fixture g;
  Outcome own = Exec(g, {"own", "work", "p"});
  EXPECT_FALSE(own.status);
  EXPECT_EQ(g.log, (Strings{"own-hook:app own work p", "run:app own work p"}));  // root hook replaced
  EXPECT_EQ(own.err, "Error: it broke\n");

  Fixture h;
  ASSERT_TRUE(Exec(h, {"g", "alpha"}).status);  // alias
  EXPECT_EQ(h.log, (Strings{"root-hook:app grp alpha", "run:app grp alpha"}));
}

TEST(CommandTree, HelpVersionAndGroupsSkipTheHook) {
  struct Case {
    Strings args;
    std::string out;
  };
  Fixture probe;
  Exec(probe, {"--version"});  // help flags and the help command now exist
  // Taken from the probe after its run, because a tree that was never executed lacks the help line
  // in its usage.
  const std::string grp_help = "Group of things\n\n" + probe.grp->UsageString();
  // A group shows help whether it is called bare or with words it does not know, and -h ahead of
  // grp still gives the help of grp, not of app.
  const Case cases[] = {
      {{"grp", "leaf", "--help"}, std::string("A leaf.\nIt does things.\n\n") + kLeafUsage},
      {{"grp"}, grp_help},
      {{"grp", "nothing", "here"}, grp_help},
      {{"-h", "grp"}, grp_help},
      {{"--version"}, "app version 1.0\n"},
      {{"own"}, "Has its own hook\n\n" + probe.own->UsageString()},
  };
  for (const Case& c : cases) {
    Fixture f;
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = Exec(f, c.args);
    EXPECT_TRUE(r.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(f.log.empty()) << testing::PrintToString(f.log);
  }
}

TEST(CommandTree, UsageLayout) {
  Fixture f;
  Exec(f, {"--help"});  // adds the help command and the help flags
  EXPECT_EQ(f.leaf->UsageString(), kLeafUsage);
  // grp has no run, so its usage has just the [command] line, whereas root can run itself and gets
  // both lines below. Names are padded to 11 characters plus a blank: alpha takes 5 and is
  // followed by 7.
  EXPECT_EQ(f.grp->UsageString(),
            "Usage:\n"
            "  app grp [command]\n"
            "\n"
            "Aliases:\n"
            "  grp, g\n"
            "\n"
            "Available Commands:\n"
            "  alpha       First by name\n"
            "  leaf        Leaf thing\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for grp\n"
            "\n"
            "Use \"app grp [command] --help\" for more information about a command.\n");
  EXPECT_EQ(f.root->UsageString(),
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  grp         Group of things\n"
            "  help        Help about any command\n"
            "  own         Has its own hook\n"
            "\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "  -v, --version   version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");

  // Set last, as it would drop [flags] from the leaf usage compared above.
  f.leaf->disable_flags_in_use_line = true;
  EXPECT_EQ(f.leaf->UseLine(), "app grp leaf <x>");
}

TEST(CommandTree, NamesLongerThanTheMinimumWidenTheCommandColumn) {
  Command root;
  root.use = "app";
  for (const char* use : {"b", "a-very-long-name"}) {
    auto c = std::make_unique<Command>();
    c->use = use;
    c->short_text = "Text";
    c->run = [](Command&, const Strings&) { return Ok(); };
    root.AddCommand(std::move(c));
  }
  std::string usage = root.UsageString();
  // a-very-long-name has 16 characters, so b is followed by 15 blanks of padding and one
  // separator.
  EXPECT_NE(usage.find("  a-very-long-name Text\n  b                Text\n"), std::string::npos) << usage;
}

TEST(CommandTree, ErrorsAndUsage) {
  {
    Fixture f;
    Outcome r = Exec(f, {"grp", "leaf"});
    EXPECT_FALSE(r.status);
    EXPECT_EQ(r.err, std::string("Error: Expected 1 arguments, but received 0.\n\n") + kLeafUsage + "\n");
    EXPECT_EQ(f.log, Strings{"validate:app grp leaf"});  // neither hook nor run
  }
  {
    Fixture f;
    f.fail_hook = true;
    Outcome r = Exec(f, {});
    EXPECT_FALSE(r.status);
    // The usage is read after Exec, when the help command and flags have been added. root does not
    // silence usage, so it follows the error.
    EXPECT_EQ(r.err, "Error: no settings\n" + f.root->UsageString() + "\n");
  }
  {
    Fixture f;
    f.fail_hook = true;
    Outcome r = Exec(f, {"help", "grp"});  // the help command passes through the hook
    EXPECT_FALSE(r.status);
    EXPECT_EQ(r.err,
              "Error: no settings\nUsage:\n  app help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n\n");
    EXPECT_EQ(f.log, Strings{"root-hook:app help grp"});
  }
  {
    Fixture f;
    // The flag is rejected during parsing, before validator and hook, hence the empty log.
    Outcome r = Exec(f, {"grp", "leaf", "x", "--bogus"});
    EXPECT_FALSE(r.status);
    EXPECT_EQ(r.err, "Error: unknown flag: --bogus\n");
    EXPECT_TRUE(f.log.empty());
  }
}

TEST(CommandTree, HelpCommandShowsAnyCommand) {
  Fixture f;
  Outcome r = Exec(f, {"help", "g", "leaf"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, std::string("A leaf.\nIt does things.\n\n") + kLeafUsage);

  Fixture h;
  Outcome help = Exec(h, {"help", "help"});
  EXPECT_EQ(help.out.substr(0, help.out.find("\n\n")),
            "Help provides help for any command in the application.\nSimply type app help [path to command] for full "
            "details.");

  Fixture u;
  // An unknown topic counts as success, although message and usage go to the error stream.
  Outcome unknown = Exec(u, {"help", "nope"});
  EXPECT_TRUE(unknown.status);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown help topic [`nope`]\n" + u.root->UsageString());
}

TEST(CommandTree, UnknownRootWordSuggestions) {
  struct Case {
    std::string word;
    std::string suggestions;  // "" when none
  };
  const Case cases[] = {
      {"gpr", "\tgrp\n"},               // edit distance 2
      {"GR", "\tgrp\n"},                // prefix, letter case ignored
      {"ow", "\town\n"},                // prefix and distance: listed once
      {"xyzzy", ""},      {"hel", ""},  // the help command is never proposed
  };
  for (const Case& c : cases) {
    Fixture f;
    // app has no --name either, yet the error is about the word: it is checked before the flags
    // are parsed.
    Outcome r = Exec(f, {c.word, "--name", "x"});
    EXPECT_FALSE(r.status) << c.word;
    std::string text = "Error: unknown command \"" + c.word + "\" for \"app\"\n";
    if (!c.suggestions.empty()) text += "\nDid you mean this?\n" + c.suggestions + "\n";
    EXPECT_EQ(r.err, text + "Run 'app --help' for usage.\n") << c.word;
    EXPECT_TRUE(f.log.empty());
  }
  // Suggestion words are matched below the root too, but only root children are proposed.
  Fixture f;
  EXPECT_EQ(f.root->SuggestionsFor("foliage"), Strings{});
  EXPECT_EQ(f.grp->SuggestionsFor("FOLIAGE"), Strings{"leaf"});
  EXPECT_EQ(f.grp->SuggestionsFor("lea"), Strings{"leaf"});
}

TEST(CommandTree, FlagValuesAreNotTakenForCommandWords) {
  Fixture f;
  // grp has no --name, so the walk takes "leaf" for its value and stops at grp, which
  // then rejects the flag.
  Outcome r = Exec(f, {"grp", "--name", "leaf", "x"});
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.err, "Error: unknown flag: --name\n");

  Fixture g;
  ASSERT_TRUE(Exec(g, {"grp", "leaf", "--name", "grp", "x"}).status);
  EXPECT_EQ(g.name, "grp");
  EXPECT_EQ(g.log.back(), "run:app grp leaf x");

  Fixture h;
  // Words after -- are positional, so -V becomes the one argument leaf requires and the flag stays
  // off.
  ASSERT_TRUE(Exec(h, {"grp", "leaf", "--", "-V"}).status);
  EXPECT_EQ(h.log.back(), "run:app grp leaf -V");
  EXPECT_FALSE(h.verbose);
}

TEST(ArgValidators, CountsAndText) {
  Command c;
  c.use = "cmd <a>";
  const std::string usage = c.UsageString();
  struct Case {
    CommandFunc check;
    size_t count;
    std::string error;  // "" = passes
  };
  const Case cases[] = {
      {cliutils::CheckArgsMax(1), 0, ""},
      {cliutils::CheckArgsMax(1), 1, ""},
      {cliutils::CheckArgsMax(1), 2, "Expected maximum 1 arguments, but received 2.\n\n" + usage},
      {cliutils::CheckArgsEqual(2), 2, ""},
      {cliutils::CheckArgsEqual(2), 3, "Expected 2 arguments, but received 3.\n\n" + usage},
      {cliutils::CheckArgsEqual(0), 1, "Expected 0 arguments, but received 1.\n\n" + usage},
      {cliutils::CheckArgsMin(2), 2, ""},
      {cliutils::CheckArgsMin(2), 1, "Expected minimum 2 arguments, but received 1.\n\n" + usage},
      {NoArgs, 0, ""},
      {NoArgs, 1, "unknown command \"a\" for \"cmd\""},
  };
  for (const Case& k : cases) {
    // A count of 3 passes a, a, a: the limits depend on the number of words, while NoArgs also
    // quotes the first one.
    Status st = k.check(c, Strings(k.count, "a"));
    EXPECT_EQ(st ? "" : st.error().message, k.error);
  }
}

}  // namespace
}  // namespace tess::cli
