#include "manpage.h"

#include <cctype>

#include "tree.h"

namespace tess::docgen {
namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

size_t Indent(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// An argument of a macro line, in double quotes.
std::string MacroArg(std::string_view text) {
  std::string out = "\"";
  for (char c : Escape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Head(const PageHeader& h, const std::string& generated_from) {
  return ".\\\" Generated from " + generated_from + " at build time; do not edit.\n" + ".TH " +
         MacroArg(Upper(h.name)) + " 1 \"\" " + MacroArg(h.source) + " \"User Commands\"\n" +
         // No hyphenation: flags broken across lines could not be copied.
         ".nh\n" + ".SH NAME\n" + Escape(h.name) + " \\- " + Escape(h.summary) + "\n";
}

std::string Tail(const std::vector<Section>& sections) {
  std::string s;
  for (const auto& sec : sections) s += ".SH " + MacroArg(Upper(sec.title)) + "\n" + sec.roff;
  return s;
}

// A help text of the command tree: its lines are meant as lines; indented ones are items.
std::string HelpLines(std::string_view text) {
  std::string s;
  bool in_items = false, first = true;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) {
      s += ".PP\n";
      in_items = false;
      first = true;
      continue;
    }
    const size_t indent = Indent(line);
    std::string body = Trim(line);
    if (indent > 0) {
      if (body.starts_with("- ")) {
        s += ".IP \\(bu 4\n";
        body = Trim(body.substr(2));
      } else {
        s += ".IP \"\" 4\n";
      }
      in_items = true;
    } else if (in_items) {
      s += ".PP\n";
      in_items = false;
    } else if (!first) {
      s += ".br\n";
    }
    s += Escape(body) + "\n";
    first = false;
  }
  return s;
}

std::string FlagEntry(const cli::Flag& f) {
  const cli::FlagHelpText text = cli::HelpText(f);
  const size_t names_end = text.names.find("--" + f.name) + 2 + f.name.size();
  std::string term = "\\fB" + Escape(text.names.substr(0, names_end)) + "\\fR";
  if (names_end < text.names.size()) term += "\\fI" + Escape(text.names.substr(names_end)) + "\\fR";
  return ".TP\n" + term + "\n" + Escape(text.usage) + "\n";
}

std::string CommandSection(cli::Command& c) {
  std::string s = ".SS " + MacroArg(c.CommandPath()) + "\n";
  const std::string& text = c.long_text.empty() ? c.short_text : c.long_text;
  if (!Trim(text).empty()) s += HelpLines(Trim(text)) + ".PP\n";
  s += "Usage:\n.RS 4\n.nf\n";
  if (c.Runnable()) s += Escape(c.UseLine()) + "\n";
  const auto children = ListedChildren(c);
  if (c.HasAvailableSubCommands()) s += Escape(c.CommandPath() + " [command]") + "\n";
  s += ".fi\n.RE\n";
  if (!c.aliases.empty()) {
    std::string names = c.Name();
    for (const auto& a : c.aliases) names += ", " + a;
    s += ".PP\nAliases: " + Escape(names) + "\n";
  }
  if (!c.example.empty()) s += ".PP\nExamples:\n" + Verbatim(c.example);
  if (!children.empty()) {
    s += ".PP\nCommands:\n.RS 4\n.PD 0\n";
    for (cli::Command* child : children)
      s += ".TP 14\n\\fB" + Escape(child->Name()) + "\\fR\n" + Escape(child->short_text) + "\n";
    s += ".PD\n.RE\n";
  }
  if (!c.Flags().Empty()) {
    s += ".PP\nFlags:\n.RS 4\n";
    for (const cli::Flag* f : c.Flags().Sorted()) s += FlagEntry(*f);
    s += ".RE\n";
  }
  return s;
}

bool IsOptionLine(const std::string& line) {
  if (Indent(line) == 0 || Indent(line) >= line.size()) return false;
  return line[Indent(line)] == '-';
}

// "  --port N   text": the term and the text (either may be empty).
std::pair<std::string, std::string> SplitOption(const std::string& line) {
  std::string body = Trim(line);
  size_t gap = body.find("  ");
  if (gap == std::string::npos) return {body, ""};
  return {Trim(body.substr(0, gap)), Trim(body.substr(gap))};
}

}  // namespace

std::string Escape(std::string_view text) {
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
  // A line starting with a dot or a quote would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  size_t pos = 0;
  while ((pos = out.find('\n', pos)) != std::string::npos) {
    ++pos;
    if (pos < out.size() && (out[pos] == '.' || out[pos] == '\'')) out.insert(pos, "\\&");
  }
  return out;
}

std::string Paragraphs(std::string_view text) {
  std::string s;
  std::string para;
  for (const std::string& line : Lines(text)) {
    if (Trim(line).empty()) {
      if (!para.empty()) s += ".PP\n" + Escape(para) + "\n";
      para.clear();
      continue;
    }
    if (!para.empty()) para += ' ';
    para += Trim(line);
  }
  if (!para.empty()) s += ".PP\n" + Escape(para) + "\n";
  return s;
}

std::string TaggedList(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s;
  for (const auto& [term, text] : entries) s += ".TP\n\\fB" + Escape(term) + "\\fR\n" + Escape(text) + "\n";
  return s;
}

std::string Verbatim(std::string_view text) {
  std::string s = ".RS 4\n.nf\n";
  for (const std::string& line : Lines(text)) s += (line.empty() ? std::string() : Escape(line)) + "\n";
  return s + ".fi\n.RE\n";
}

std::string CommandTreePage(cli::Command& root, const PageHeader& header, std::string_view description,
                            const std::vector<Section>& sections) {
  std::string s = Head(header, "the command tree of " + root.Name());
  s += ".SH SYNOPSIS\n.B " + Escape(root.Name()) +
       "\n.I command\n.RI [ subcommand ...]\n.RI [ flags ]\n"
       ".RI [ arguments ]\n";
  s += ".SH DESCRIPTION\n" + Paragraphs(description);
  s += ".SH COMMANDS\n";
  for (cli::Command* c : AllCommands(root)) s += CommandSection(*c);
  return s + Tail(sections);
}

std::string HelpTextPage(std::string_view help, const PageHeader& header, const std::vector<Section>& sections) {
  std::string s = Head(header, "the --help text of " + header.name);
  std::vector<std::string> lines = Lines(help);
  size_t i = 0;
  // The first line repeats the name and the summary, which NAME shows.
  if (!lines.empty() && lines[0].starts_with(header.name + ":")) ++i;

  // Prose goes to DESCRIPTION, blocks of options to sections of their own after it.
  std::string synopsis, body, options;
  std::string para;
  auto flush = [&] {
    if (!para.empty()) body += ".PP\n" + Escape(para) + "\n";
    para.clear();
  };
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) {
      flush();
    } else if (Indent(line) == 0 && trimmed.starts_with("Usage:")) {
      flush();
      synopsis += Escape(Trim(trimmed.substr(6))) + "\n.br\n";
    } else if (Indent(line) == 0 && trimmed.back() == ':' && i + 1 < lines.size() && IsOptionLine(lines[i + 1])) {
      flush();
      options += ".SH " + MacroArg(Upper(trimmed.substr(0, trimmed.size() - 1))) + "\n";
      // Option lines, each possibly continued by lines indented further than its own.
      while (i + 1 < lines.size() && IsOptionLine(lines[i + 1])) {
        ++i;
        const size_t indent = Indent(lines[i]);
        auto [term, text] = SplitOption(lines[i]);
        while (i + 1 < lines.size() && !Trim(lines[i + 1]).empty() && !IsOptionLine(lines[i + 1]) &&
               Indent(lines[i + 1]) > indent) {
          ++i;
          if (!text.empty()) text += ' ';
          text += Trim(lines[i]);
        }
        options += ".TP\n\\fB" + Escape(term) + "\\fR\n" + Escape(text) + "\n";
      }
    } else if (Indent(line) > 0) {
      // An indented listing inside the description.
      flush();
      std::string block;
      while (i < lines.size() && Indent(lines[i]) > 0 && !Trim(lines[i]).empty()) {
        block += Trim(lines[i]) + "\n";
        ++i;
      }
      --i;
      body += Verbatim(block);
    } else {
      if (!para.empty()) para += ' ';
      para += trimmed;
    }
  }
  flush();
  if (!synopsis.empty()) s += ".SH SYNOPSIS\n" + synopsis;
  s += ".SH DESCRIPTION\n" + body + options;
  return s + Tail(sections);
}

}  // namespace tess::docgen
