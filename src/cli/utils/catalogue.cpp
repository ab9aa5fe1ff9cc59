/*
 * Prints labelled values and ID objects to the shared output and lays out JSON text again with
 * indentation. IndentJSON parses the text into a document and lets Indent walk its tree
 * recursively, appending to one string; a parse error is returned before anything is built.
 */
#include "cli/utils/catalogue.h"

#include <ostream>

#include "common/io.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::cliutils {
namespace {

void Newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 3, ' ');
}

// Writes the value at the current position; the caller has already placed the line break and
// indentation. Children go one level deeper and the closing bracket returns to `depth`, so [1] at
// depth 0 puts 1 after three blanks and "]" at the margin.
void Indent(const json::Node& n, std::string& out, int depth) {
  switch (n.kind()) {
    case json::Kind::Array: {
      // Empty containers stay on one line.
      if (n.Size() == 0) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const json::Node& e : n.Elements()) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, depth + 1);
        Indent(e, out, depth + 1);
      }
      Newline(out, depth);
      out.push_back(']');
      return;
    }
    case json::Kind::Object: {
      if (n.Size() == 0) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& m : n.Members()) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, depth + 1);
        json::AppendEscapedRaw(out, m.raw_key);
        out += ": ";
        Indent(m.value, out, depth + 1);
      }
      Newline(out, depth);
      out.push_back('}');
      return;
    }
    case json::Kind::String: json::AppendEscapedRaw(out, n.Raw()); return;
    default: n.AppendCompact(out); return;
  }
}

}  // namespace

// Drops the parse error, for callers that only ask whether the text is a UUID.
std::optional<Uuid> AsUuid(std::string_view text) {
  auto u = ParseUuid(text);
  if (!u) return std::nullopt;
  return *u;
}

void PrintLabelled(std::string_view label, std::string_view value) { Out() << label << ' ' << value << '\n'; }

Status PrintIDObject(const std::string& id) {
  // The inner block destroys the object writer before Take() collects the text.
  json::Writer w;
  {
    json::ObjectWriter o(w);
    o.Always("ID", id);
  }
  Out() << w.Take() << '\n';
  return Ok();
}

Result<std::string> IndentJSON(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  std::string out;
  Indent((*doc)->root(), out, 0);
  return out;
}

}  // namespace tess::cliutils
