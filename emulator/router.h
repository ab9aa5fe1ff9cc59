#pragma once
// Routes as data: {method, pattern, handler}. A pattern is a path whose "{name}" segments
// match any one segment; the table itself answers an unknown path (404) and a known path
// asked with a method it does not take (405 with Allow). HEAD is answered wherever GET is.
#include <functional>
#include <string>
#include <vector>

#include "http_server.h"

namespace tess::emulator {

struct Ctx {
  const Request& req;
  std::vector<std::string> params;  // the "{name}" segments, in order
  std::string user;                 // the signed-in user ("anonymous" on an open platform)
  std::string runtime;              // the runtime addressed, for runtime routes
  const std::string& Param(size_t i) const { return params.at(i); }
};

using Handler = std::function<Response(Ctx&)>;

class Router {
 public:
  void Add(std::string method, std::string pattern, Handler handler);
  // Whether some route has this path.
  bool Knows(const std::string& path) const;
  // Answers the request at `path` (the request's own path less any prefix already taken).
  Response Handle(Ctx& ctx, const std::string& path) const;

  static std::vector<std::string> Segments(const std::string& path);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool Match(const Route& r, const std::vector<std::string>& seg, std::vector<std::string>* params);
  std::vector<Route> routes_;
};

}  // namespace tess::emulator
