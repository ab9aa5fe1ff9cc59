#pragma once
// Manual pages in the man(7) macros: one generated from a command tree (every command with
// its use lines, aliases, texts, examples and flags, as --help shows them), one from a
// program's own --help text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/framework/command.h"

namespace tess::docgen {

struct PageHeader {
  std::string name;     // "tess"
  std::string source;   // footer: "tess v3.4"
  std::string summary;  // the NAME line after the dash
};

// A section written by hand, already in roff (the helpers below build it).
struct Section {
  std::string title;
  std::string roff;
};

// Plain text for a roff line: backslashes, hyphens and a leading dot or quote escaped.
std::string Escape(std::string_view text);
// Paragraphs of plain text (blank lines between them) as roff.
std::string Paragraphs(std::string_view text);
// Terms with their explanations (.TP entries); each term is set in bold.
std::string TaggedList(const std::vector<std::pair<std::string, std::string>>& entries);
// Lines set as they are (an example session, a listing), indented.
std::string Verbatim(std::string_view text);

// The page of a command tree: NAME, SYNOPSIS, DESCRIPTION, COMMANDS (every command), then the
// given sections. The tree must have been completed (tree.h).
std::string CommandTreePage(cli::Command& root, const PageHeader& header, std::string_view description,
                            const std::vector<Section>& sections);

// The page of a program from its --help text: the first line "NAME: summary", a "Usage:" line,
// paragraphs, and blocks headed "Title:" whose indented "-x, --flag ARG  text" lines become
// tagged entries (continuation lines are indented further).
std::string HelpTextPage(std::string_view help, const PageHeader& header, const std::vector<Section>& sections);

}  // namespace tess::docgen
