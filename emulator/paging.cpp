// Pages in the HAL envelope, built from the stored texts without parsing them again.
#include "emulator.h"

namespace tess::emulator {

namespace {

struct Sort {
  std::string property;
  bool desc = false;
};

// Understands "name,desc", "name.desc" and a bare "name". After a comma, anything but desc or DESC
// means ascending. The dotted form is cut at the last dot, so a.b.desc sorts by a.b, descending. A
// missing or empty parameter gives dflt.
Sort ParseSort(const Request& req, Sort dflt) {
  auto q = req.Query("sort");
  if (!q || q->empty()) return dflt;
  Sort s;
  std::string text = *q;
  size_t comma = text.find(',');
  if (comma != std::string::npos) {
    s.property = text.substr(0, comma);
    std::string dir = text.substr(comma + 1);
    s.desc = dir == "desc" || dir == "DESC";
  } else if (text.ends_with(".desc") || text.ends_with(".asc")) {
    s.desc = text.ends_with(".desc");
    s.property = text.substr(0, text.rfind('.'));
  } else {
    s.property = text;
  }
  return s;
}

// The request's own link with another page number: its other parameters stay as they came.
std::string PageHref(const Request& req, int64_t page, int64_t size) {
  // For /x?page=2&a=1, page 3 and size 20 this gives /x?a=1&page=3&size=20: the old page and size
  // are dropped so that neither appears twice. Without a "?" q is npos, and substr takes the whole
  // target.
  size_t q = req.target.find('?');
  std::string href = req.target.substr(0, q) + "?";
  if (q != std::string::npos)
    for (auto& pair : Split(std::string_view(req.target).substr(q + 1), '&')) {
      if (pair.empty() || pair.rfind("page=", 0) == 0 || pair.rfind("size=", 0) == 0 || pair == "page" ||
          pair == "size")
        continue;
      href += pair + "&";
    }
  return href + "page=" + std::to_string(page) + "&size=" + std::to_string(size);
}

// Appends one link. The caller passes the same first to a run of calls, which puts commas between
// links only. Serialize quotes and escapes href; name is written raw, so it must need no escaping.
void Link(std::string& out, const char* name, const std::string& href, bool& first) {
  if (!first) out += ",";
  first = false;
  out += "\"";
  out += name;
  out += "\":{\"href\":" + Serialize(Value(href)) + "}";
}

}  // namespace

// The caller sets the collection and filters in q; its page, size and sort fields are overwritten
// here from the request.
Response PageAnswer(Emulator& e, const Request& req, ListQuery q, const std::string& dflt_sort, bool dflt_desc) {
  auto page = IntParam(req, "page", 0, 0, 1'000'000'000);
  if (!page) return ErrorAnswer(400, page.error().message, req.path);
  auto size = IntParam(req, "size", 20, 1, e.opt().max_page_size);
  if (!size) return ErrorAnswer(400, size.error().message, req.path);
  Sort sort = ParseSort(req, Sort{dflt_sort, dflt_desc});
  q.page = *page;
  q.size = *size;
  q.sort = sort.property;
  q.desc = sort.desc;
  auto got = e.store().Read().List(q);
  if (!got) {
    // The start of the message is what separates a sort property the client got wrong (400) from a
    // failing store, so List must keep this wording.
    if (got.error().message.rfind("cannot sort", 0) == 0) return ErrorAnswer(400, got.error().message, req.path);
    return StoreError(got.error());
  }
  int64_t total = got->total;
  // Rounds up: 41 records at size 20 make 60 / 20 = 3 pages, and no records make 0.
  int64_t pages = (total + *size - 1) / *size;
  size_t bytes = 256;
  for (auto& b : got->bodies) bytes += b.size() + 1;
  std::string out;
  out.reserve(bytes);
  out += "{\"_embedded\":{\"" + q.coll.substr(0, q.coll.find('/')) + "\":[";
  for (size_t i = 0; i < got->bodies.size(); ++i) {
    if (i) out += ",";
    out += got->bodies[i];
  }
  out += "]},\"_links\":{";
  bool first = true;
  Link(out, "first", PageHref(req, 0, *size), first);
  // From a page past the end, prev leads to the last real one: page 9 of 3 pages gives min(8, 2) =
  // 2. With no records it is page 0.
  if (*page > 0)
    Link(out, "prev", PageHref(req, std::min<int64_t>(*page - 1, std::max<int64_t>(pages - 1, 0)), *size), first);
  Link(out, "self", req.target, first);
  if (*page + 1 < pages) Link(out, "next", PageHref(req, *page + 1, *size), first);
  Link(out, "last", PageHref(req, std::max<int64_t>(pages - 1, 0), *size), first);
  out += "},\"page\":{\"number\":" + std::to_string(*page) + ",\"size\":" + std::to_string(*size) +
         ",\"totalElements\":" + std::to_string(total) + ",\"totalPages\":" + std::to_string(pages) + "}}";
  return Response{200, "application/json", std::move(out)};
}

Response RecordAnswer(Emulator& e, const Request& req, const std::string& coll, const std::string& id,
                      const std::string& what) {
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // the record exists.
  auto got = e.store().Read().Get(coll, CanonicalId(id));
  if (!got) return StoreError(got.error());
  if (!*got) return ErrorAnswer(404, "no " + what + " with ID " + id, req.path);
  return Response{200, "application/json", std::move(**got)};
}

}  // namespace tess::emulator
