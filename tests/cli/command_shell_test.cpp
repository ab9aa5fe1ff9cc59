// The command shell as a user meets it: help, version, suggestions, argument and flag
// errors of the real binary.
#include <gtest/gtest.h>

#include "support/process.h"

namespace tess::testsupport {
namespace {

// Matched byte for byte, both as the full output of --help and as the text after a root error.
// Adding, renaming or rewording a top-level command means changing it here.
constexpr const char* kRootUsage =
    "Usage:\n"
    "  tess [flags]\n"
    "  tess [command]\n"
    "\n"
    "Available Commands:\n"
    "  asset       Manage assets for models\n"
    "  credentials Manage credentials with CLI\n"
    "  deployment  Manage deployed models in Tessaro Center\n"
    "  help        Help about any command\n"
    "  init        Configure CLI to point to Tessaro Center. Requires an URL with http scheme.\n"
    "  iterative   Iterative development and testing with Tessaro engine.\n"
    "  job         Manage jobs in Tessaro Center\n"
    "  mlc         Run MLC service related commands\n"
    "  model       Manage models in Tessaro Center\n"
    "  schema      Manage schemas\n"
    "  show        Outputs init configuration.\n"
    "  snapshot    Manage snapshots for a given model in Tessaro Center\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for tess\n"
    "  -v, --version   Print version information\n"
    "\n"
    "Use \"tess [command] --help\" for more information about a command.\n";

// Help for a command group puts its description before the usage, and the same text must appear
// for the bare group and for an unknown word below it.
constexpr const char* kModelHelp =
    "Manage models in Tessaro Center\n"
    "\n"
    "Usage:\n"
    "  tess model [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         Add model to Tessaro Center\n"
    "  ls          Get list of all models. If a name or ID is provided, the command also shows al versioned "
    "model along with basic model information\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for model\n"
    "\n"
    "Use \"tess model [command] --help\" for more information about a command.\n";

// The usage part of a command's help: everything from "Usage:" on.
std::string UsageOf(const std::vector<std::string>& command) {
  // Asks the program itself for the text, so the argument tests need no copy of each command's
  // usage.
  std::vector<std::string> args = command;
  args.push_back("--help");
  RunResult r = RunTess(args);
  size_t at = r.out.find("Usage:");
  // When no usage is found, the marker carries the whole output into the failed comparison, where
  // the reason can be read.
  return at == std::string::npos ? "<no usage in: " + r.out + ">" : r.out.substr(at);
}

// Help and version must work before any configuration exists, so these runs succeed where a bare
// "tess" fails in the start-up hook test below.
TEST(CommandShell, HelpAndVersionPrintWithoutSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--version"}, "tess version : v3.4\n"},
      {{"-v"}, "tess version : v3.4\n"},
      {{"--help"}, kRootUsage},
      {{"-h"}, kRootUsage},
      {{"model", "--help"}, kModelHelp},
      {{"model"}, kModelHelp},
      // An unknown word below a group is no error: the group's help.
      {{"model", "frobnicate"}, kModelHelp},
  };
  for (const Case& c : cases) {
    RunResult r = RunTess(c.args);
    // Names the failing command line, which the comparisons alone would not show.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A mistyped top-level word fails with suggestions drawn from several rules: listed words, edit
// distance and prefixes.
TEST(CommandShell, UnknownCommandSuggestsCandidates) {
  struct Case {
    std::string word;
    std::string err;
  };
  // "modle" is two replaced letters away from "model", just inside the limit. "xyzzyq" is near
  // nothing, so the whole suggestion block disappears and one line break is left before the
  // closing hint.
  const Case cases[] = {
      {"login",  // a suggestion word
       "Error: unknown command \"login\" for \"tess\"\n\nDid you mean this?\n\tcredentials\n\n"
       "Run 'tess --help' for usage.\n"},
      {"connect",  // suggested by two commands, listed in name order
       "Error: unknown command \"connect\" for \"tess\"\n\nDid you mean this?\n\tinit\n\tshow\n\n"
       "Run 'tess --help' for usage.\n"},
      {"modle",  // within edit distance 2
       "Error: unknown command \"modle\" for \"tess\"\n\nDid you mean this?\n\tmodel\n\n"
       "Run 'tess --help' for usage.\n"},
      {"SNAP",  // a prefix, letter case ignored
       "Error: unknown command \"SNAP\" for \"tess\"\n\nDid you mean this?\n\tsnapshot\n\n"
       "Run 'tess --help' for usage.\n"},
      {"xyzzyq", "Error: unknown command \"xyzzyq\" for \"tess\"\nRun 'tess --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTess({c.word});
    EXPECT_EQ(r.status, 1) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    // Exact equality also shows that the root usage is not printed here, though an unknown root
    // flag does print it.
    EXPECT_EQ(r.err, c.err) << c.word;
  }
}

// Covers exact, maximum and minimum counts. There are no settings in these runs, so the count must
// be checked before the start-up hook can complain about configuration.
TEST(CommandShell, ArgumentCountErrorsCarryTheUsageText) {
  struct Case {
    // Kept apart from the arguments because UsageOf needs the bare command path to ask for its
    // help.
    std::vector<std::string> command;
    std::vector<std::string> args;
    std::string sentence;
  };
  const Case cases[] = {
      {{"model", "add"}, {"x"}, "Expected 2 arguments, but received 1."},
      {{"model", "ls"}, {"a", "b"}, "Expected maximum 1 arguments, but received 2."},
      {{"job", "create", "deployedbatch"}, {"d"}, "Expected minimum 2 arguments, but received 1."},
      {{"iterative", "job", "create", "batchjob"}, {}, "Expected minimum 1 arguments, but received 0."},
      {{"job", "status"}, {}, "Expected 1 arguments, but received 0."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.command;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunTess(argv);
    SCOPED_TRACE(testing::PrintToString(argv));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Commands below the root print no usage of their own after the error.
    EXPECT_EQ(r.err, "Error: " + c.sentence + "\n\n" + UsageOf(c.command) + "\n");
  }
}

// Flag errors below the root are a single line with no usage text after it, and they too are
// reported ahead of the missing settings.
TEST(CommandShell, FlagErrorsUsePflagWording) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The name flag stands last, so no word is left to be its value. The boolean gets its bad value
  // through "=", since "maybe" as a separate word would be a plain argument. The last case is a
  // surplus argument, worded as an unknown command because logs takes none.
  const Case cases[] = {
      {{"model", "add", "a", "b", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"model", "add", "-x", "a", "b"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"asset", "add", "m", "f", "--name"}, "Error: flag needs an argument: --name\n"},
      {{"iterative", "logs", "-t", "abc"},
       "Error: invalid argument \"abc\" for \"-t, --tail\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax\n"},
      {{"model", "add", "--verbose=maybe", "a", "b"},
       "Error: invalid argument \"maybe\" for \"-V, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid "
       "syntax\n"},
      // --version belongs to the root alone.
      {{"model", "--version"}, "Error: unknown flag: --version\n"},
      {{"iterative", "logs", "extra"}, "Error: unknown command \"extra\" for \"tess iterative logs\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTess(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandShell, RootErrorsAreFollowedByTheRootUsage) {
  RunResult r = RunTess({"--bogus"});
  EXPECT_EQ(r.status, 1);
  // The first part must be a std::string, as two character pointers cannot be added. The final
  // line break comes on top of the one that ends the usage text, leaving a blank line.
  EXPECT_EQ(r.err, std::string("Error: unknown flag: --bogus\n") + kRootUsage + "\n");
}

// Running the root without arguments and running the help command both go through the hook, while
// the --help flag does not.
TEST(CommandShell, StartUpHookGuardsRootAndHelpCommand) {
  // Without settings the hook fails; root and `help` then print their usage as well.
  const std::string message =
      "Error: Tessaro Center configuration not found! Run tess init first before using other commands\n";
  RunResult root = RunTess({});
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.out, "");
  EXPECT_EQ(root.err, message + kRootUsage + "\n");

  // "tess help model" fails where "tess model --help" succeeds without settings, and the usage
  // shown is that of help itself, not of model.
  RunResult help = RunTess({"help", "model"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, message +
                          "Usage:\n  tess help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n"
                          "\n");
}

// An alias must lead to the same help as the main name, both when it is the last word and when it
// stands in the middle of a path.
TEST(CommandShell, AliasesReachTheSameCommand) {
  RunResult viaAlias = RunTess({"job", "add", "--help"});
  RunResult viaName = RunTess({"job", "create", "--help"});
  EXPECT_EQ(viaAlias.status, 0);
  // Equal output proves that the text does not depend on the word the user typed.
  EXPECT_EQ(viaAlias.out, viaName.out);
  EXPECT_NE(viaAlias.out.find("\nAliases:\n  create, add\n"), std::string::npos) << viaAlias.out;
  EXPECT_NE(viaAlias.out.find("  deployedbatch Create a deployedbatch\n"), std::string::npos) << viaAlias.out;

  RunResult leaf = RunTess({"job", "add", "batchjob", "--help"});
  EXPECT_EQ(leaf.status, 0);
  // Although "add" was typed, the use line is built from the main name "create".
  EXPECT_NE(leaf.out.find("Usage:\n  tess job create batchjob <snapshot ID> <input_file> <output_file> [flags]\n"),
            std::string::npos)
      << leaf.out;
}

// Checks how different kinds of flag and use line are laid out, by fragments, so that other
// wording in these help texts can change freely.
TEST(CommandShell, HelpShowsFlagFormsAndUseLines) {
  // The [="getLatest"] part marks a flag whose value may be left out: given alone, it stands for
  // getLatest.
  RunResult snap = RunTess({"snapshot", "create", "--help"});
  EXPECT_NE(snap.out.find("  -c, --copy-associations string[=\"getLatest\"]   Copy the associations"),
            std::string::npos)
      << snap.out;
  // This flag has no short letter, and the six leading spaces keep it in line with flags that do.
  EXPECT_NE(snap.out.find("      --tags stringArray  "), std::string::npos) << snap.out;

  RunResult logs = RunTess({"iterative", "logs", "--help"});
  // A default is shown at the end of the description, so changing the 100 also changes this text.
  EXPECT_NE(logs.out.find("  -t, --tail int   Lines of recent log file to display. (default 100)\n"), std::string::npos)
      << logs.out;

  // Listing commands leave the flag placeholder out of their use line.
  RunResult ls = RunTess({"job", "ls", "--help"});
  EXPECT_NE(ls.out.find("Usage:\n  tess job ls\n\nExamples:\ntess job ls\n"), std::string::npos) << ls.out;

  RunResult iterative = RunTess({"iterative"});
  // A bare group counts as a request for help, so it succeeds even without settings.
  EXPECT_EQ(iterative.status, 0);
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test; the list of subcommands after it is left unchecked.
  EXPECT_EQ(
      iterative.out.rfind("Iterative development and testing with Tessaro engine.\n"
                          "NOTE: interacting directly with a runtime in 'secured' mode requires admin credentials.\n\n"
                          "Usage:\n  tess iterative [command]\n",
                          0),
      0u)
      << iterative.out;
}

}  // namespace
}  // namespace tess::testsupport
