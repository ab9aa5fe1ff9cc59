/*
 * Finds the handler for a request by comparing its path, cut at the slashes, with patterns that
 * Add cut the same way. Handle tries routes in the order they were added and runs the first that
 * fits both path and method, after moving the captured segments into ctx.params. Routes that fit
 * by path alone collect into the Allow header, and if that is still empty at the end the path is
 * unknown.
 */
#include "router.h"

#include "util.h"

namespace tess::emulator {

// "/a/b/" and "a/b" both give a and b; "/" and "" both give an empty list.
std::vector<std::string> Router::Segments(const std::string& path) {
  std::string_view p(path);
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return {};
  auto seg = Split(p, '/');
  if (seg.size() > 1 && seg.back().empty()) seg.pop_back();  // a trailing "/"
  return seg;
}

void Router::Add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), Segments(pattern), std::move(handler)});
}

bool Router::Match(const Route& r, const std::vector<std::string>& seg, std::vector<std::string>* params) {
  if (r.segments.size() != seg.size()) return false;
  for (size_t i = 0; i < seg.size(); ++i) {
    const std::string& want = r.segments[i];
    if (want.size() > 1 && want.front() == '{' && want.back() == '}') {
      if (seg[i].empty()) return false;
      if (params) params->push_back(seg[i]);
    } else if (want != seg[i]) {
      if (params) params->clear();
      return false;
    }
  }
  return true;
}

bool Router::Knows(const std::string& path) const {
  auto seg = Segments(path);
  for (auto& r : routes_)
    if (Match(r, seg, nullptr)) return true;
  return false;
}

Response Router::Handle(Ctx& ctx, const std::string& path) const {
  auto seg = Segments(path);
  // The conditional yields a temporary string, which the reference keeps alive until the function
  // returns.
  const std::string& method = ctx.req.method == "HEAD" ? std::string("GET") : ctx.req.method;
  std::string allow;
  for (auto& r : routes_) {
    std::vector<std::string> params;
    if (!Match(r, seg, &params)) continue;
    if (r.method == method) {
      ctx.params = std::move(params);
      return r.handler(ctx);
    }
    if (allow.find(r.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.method;
    if (r.method == "GET" && allow.find("HEAD") == std::string::npos) allow += ", HEAD";
  }
  if (allow.empty()) return NotFound(ctx.req);
  Response r = ErrorAnswer(405, "method " + ctx.req.method + " is not allowed here", ctx.req.path);
  r.headers.emplace_back("Allow", allow);
  return r;
}

}  // namespace tess::emulator
