// The generated manual pages: every command, flag and example of the tree is in tess(1),
// every option of the emulator's --help in tess-emulator(1), and man renders both without
// a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "support/process.h"

namespace tess {
namespace {

using testsupport::BuildTreeFile;
using testsupport::RunOptions;
using testsupport::RunTess;

// Text as the page writes it on a line of its own.
std::string Roff(const std::string& text) {
  // Only the backslash and the hyphen are rewritten, so --asset-dir becomes \-\-asset\-dir. A bare
  // hyphen in roff may be set as a typographic one, which a reader could not copy into a shell.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Walks the tree depth first, each parent before its children. The pointers lead into the tree, so
// its root must outlive the list.
void CollectCommands(cli::Command& c, std::vector<cli::Command*>& out) {
  out.push_back(&c);
  for (auto& child : c.Children()) CollectCommands(*child, out);
}

TEST(ManualPage, EveryCommandFlagAndExampleOfTheTreeIsInThePage) {
  const std::string page = testsupport::ReadAll(BuildTreeFile("docs/tess.1"));
  ASSERT_FALSE(page.empty());
  auto root = commands::NewRootCommand();
  std::vector<cli::Command*> all;
  CollectCommands(*root, all);
  // A tree that came out nearly empty would pass the loop below without checking much.
  ASSERT_GT(all.size(), 40u);
  for (cli::Command* c : all) {
    SCOPED_TRACE(c->CommandPath());
    // The closing quote and line break keep the heading of a parent command from matching that of
    // its subcommand.
    const size_t start = page.find(".SS \"" + c->CommandPath() + "\"\n");
    ASSERT_NE(start, std::string::npos);
    // The section ends at whichever heading comes first. A search that finds nothing gives npos,
    // the largest value, so min picks the other one; if both fail, the section runs to the end of
    // the page.
    const size_t end = std::min(page.find("\n.SS ", start + 1), page.find("\n.SH ", start + 1));
    const std::string section = page.substr(start, end - start);
    const std::string use = c->Parent() ? c->Parent()->CommandPath() + " " + c->use : c->use;
    if (c->Runnable()) {
      EXPECT_NE(section.find("\n" + Roff(use)), std::string::npos);
    }
    if (!c->Children().empty()) {
      EXPECT_NE(section.find(Roff(c->CommandPath()) + " [command]\n"), std::string::npos);
    }
    for (const cli::Flag* f : c->Flags().Sorted()) {
      // The names are cut before they are escaped, because escaping makes them longer. Without a
      // shorthand the cut is two dashes plus the name; with one it is the first four characters,
      // and the long name is checked on its own below.
      EXPECT_NE(section.find("\\fB" + Roff(cli::HelpText(*f).names.substr(0, f->shorthand ? 4 : 2 + f->name.size()))),
                std::string::npos)
          << f->name;
      EXPECT_NE(section.find(Roff("--" + f->name)), std::string::npos) << f->name;
    }
    size_t line_start = 0;
    // The last line of an example may lack a line break, so its end falls back to the size of the
    // text.
    while (line_start < c->example.size()) {
      size_t line_end = c->example.find('\n', line_start);
      if (line_end == std::string::npos) line_end = c->example.size();
      const std::string line = c->example.substr(line_start, line_end - line_start);
      EXPECT_NE(section.find("\n" + Roff(line) + "\n"), std::string::npos) << line;
      line_start = line_end + 1;
    }
    for (const auto& alias : c->aliases)
      EXPECT_NE(section.find("Aliases: " + c->Name() + ", " + alias), std::string::npos);
  }
}

TEST(ManualPage, EveryOptionOfTheEmulatorHelpIsInItsPage) {
  RunOptions o;
  o.binary = BuildTreeFile("tess-emulator");
  auto help = RunTess({"--help"}, o);
  ASSERT_EQ(help.status, 0) << help.err;
  const std::string page = testsupport::ReadAll(BuildTreeFile("docs/tess-emulator.1"));
  int options = 0;
  size_t pos = 0;
  while ((pos = help.out.find("\n  --", pos)) != std::string::npos) {
    // Skips the line break and the two spaces, so the name starts at its dashes and the next
    // search moves on.
    pos += 3;
    const std::string name = help.out.substr(pos, help.out.find_first_of(" \n", pos) - pos);
    EXPECT_NE(page.find("\\fB" + Roff(name)), std::string::npos) << name;
    ++options;
  }
  EXPECT_GT(options, 5);
}

TEST(ManualPage, PagesRenderWithoutWarnings) {
  for (const char* name : {"docs/tess.1", "docs/tess-emulator.1"}) {
    SCOPED_TRACE(name);
    RunOptions o;
    o.binary = "/bin/sh";
    o.env["MANWIDTH"] = "80";
    // The second "sh" fills $0 and the page's path becomes $1. The rendered text is thrown away,
    // which leaves only warnings on standard error.
    auto r = RunTess({"-c", "man --warnings -l \"$1\" >/dev/null", "sh", BuildTreeFile(name)}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tess
