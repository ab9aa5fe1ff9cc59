/*
 * Splits a multipart/form-data body held in memory into its fields, keyed by field name.
 * ParseMultipart takes the boundary from the Content-Type and walks the body from one delimiter to
 * the next. For each part it picks the Content-Disposition line out of the headers and reads it
 * with Param, the helper that also found the boundary. The first departure from the expected
 * layout ends the walk, so a caller gets the whole map or an error.
 */
#include "multipart.h"

#include <algorithm>

#include "common/strings.h"

namespace tess::emulator {

namespace {

// The value of param="..." (or param=token) in a header value.
std::string Param(std::string_view header, std::string_view name) {
  // Positions found in the lower-cased copy are used on the original header, so the value keeps
  // its case; name itself must be passed in lower case.
  std::string lower = AsciiLower(header);
  size_t pos = 0;
  while ((pos = lower.find(std::string(name) + "=", pos)) != std::string::npos) {
    // Without this test, looking for name in form-data; filename="a" would stop at the name=
    // inside filename=.
    if (pos > 0 && lower[pos - 1] != ';' && lower[pos - 1] != ' ' && lower[pos - 1] != '\t') {
      ++pos;
      continue;
    }
    size_t v = pos + name.size() + 1;
    if (v < header.size() && header[v] == '"') {
      std::string out;
      for (size_t i = v + 1; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        out.push_back(header[i]);
      }
      return out;
    }
    size_t end = header.find(';', v);
    std::string_view raw = header.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    return std::string(raw);
  }
  return "";
}

}  // namespace

Result<std::map<std::string, FormPart>> ParseMultipart(std::string_view content_type, std::string_view body) {
  if (AsciiLower(content_type).rfind("multipart/form-data", 0) != 0)
    return Fail("the upload must be multipart/form-data");
  std::string boundary = Param(content_type, "boundary");
  if (boundary.empty() || boundary.size() > 200) return Fail("the multipart boundary is missing or too long");
  std::string delim = "--" + boundary;
  std::map<std::string, FormPart> parts;
  // Whatever precedes the first delimiter is skipped.
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return Fail("the multipart body does not contain its boundary");
  pos += delim.size();
  while (true) {
    // pos is at most body.size() here, so substr cannot throw; a body cut off at this point fails
    // the next test.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return Fail("malformed multipart delimiter line");
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return Fail("a multipart part has no end of headers");
    std::string_view head = body.substr(pos, head_end - pos);
    std::string disposition;
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t eol = head.find("\r\n", line_start);
      std::string_view line = head.substr(line_start,
                                          eol == std::string_view::npos ? std::string_view::npos : eol - line_start);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && AsciiLower(line.substr(0, colon)) == "content-disposition")
        disposition = std::string(line.substr(colon + 1));
      if (eol == std::string_view::npos) break;
      line_start = eol + 2;
    }
    size_t data_start = head_end + 4;
    // The CRLF before a delimiter belongs to the delimiter, so it stays out of the data.
    size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return Fail("a multipart part is not closed by its boundary");
    std::string name = Param(disposition, "name");
    if (name.empty()) return Fail("a multipart part has no field name");
    FormPart part;
    part.data = std::string(body.substr(data_start, next - data_start));
    part.filename = Param(disposition, "filename");
    // A file input sent with filename="" still counts as a file, although part.filename is empty.
    part.is_file = AsciiLower(disposition).find("filename=") != std::string::npos;
    // When a field name repeats, the later part replaces the earlier one.
    parts[name] = std::move(part);
    pos = next + 2 + delim.size();
  }
}

}  // namespace tess::emulator
