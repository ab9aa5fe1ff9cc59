// Engines: /model-manage/api/engines (read only; the emulator seeds them).
#include "emulator.h"

namespace tess::emulator {

// Engine records advertise where their runtimes really answer: engine-1 on the runtime
// port, every other one under the platform's address.
Status Emulator::SetPorts(int platform_port, int runtime_port) {
  // Both ports are kept in memory as well as written to the records below.
  runtime_port_ = runtime_port;
  platform_port_ = platform_port;
  return store_->Write([&](Conn& c) -> Status {
    auto engines = c.All(kEngines);
    if (!engines) return Fail(engines.error());
    for (auto& text : *engines) {
      auto v = ParseJson(text);
      // A record that does not parse, or is not an object, is passed over, so it does not keep the
      // other engines from being updated.
      if (!v || !v->IsObject()) continue;
      // With platform port 8080 and runtime port 8081, the record named as DefaultRuntime() gets
      // 8081 and engine-2 gets 8080.
      int port = Str(*v, "name") == DefaultRuntime() ? runtime_port : platform_port;
      bool changed = false;
      for (const char* side : {"inputEndpoints", "outputEndpoints"}) {
        auto it = v->AsObject().find(side);
        if (it == v->AsObject().end() || !it->second.IsArray()) continue;
        for (auto& ep : it->second.AsArray()) {
          if (!ep.IsObject()) continue;
          const Value* p = Member(ep, "port");
          // A port that already matches leaves changed false, so a restart on the same ports
          // writes no records. A missing or non-numeric port is filled in.
          if (p && p->IsNumber() && p->AsNumber() == port) continue;
          ep.AsObject()["port"] = Value(port);
          changed = true;
        }
      }
      if (changed)
        if (auto s = c.Put(kEngines, Str(*v, "id"), *v); !s) return s;
    }
    return Ok();
  });
}

void AddEngineRoutes(Router& r, Emulator& e) {
  const std::string base = "/model-manage/api/engines";
  r.Add("GET", base, [&e](Ctx& c) { return PageAnswer(e, c.req, ListQuery(kEngines), "", false); });
  r.Add("GET", base + "/search/findDistinctByName", [&e](Ctx& c) {
    std::string name = c.req.Query("engineName").value_or("");
    // One record is enough for the answer, so the page size is 1. A request without engineName
    // searches with an empty string.
    auto got = e.store().Read().List(ListQuery(kEngines).Name(name).Size(1));
    if (!got) return StoreError(got.error());
    if (got->bodies.empty()) return ErrorAnswer(404, "no engine named " + name, c.req.path);
    // The stored text is sent as it stands, without being parsed again.
    return Response{200, "application/json", std::move(got->bodies[0])};
  });
  r.Add("GET", base + "/search/findAllByTagsContains", [&e](Ctx& c) {
    return PageAnswer(e, c.req, ListQuery(kEngines).Tag(c.req.Query("tag").value_or("")), "", false);
  });
  r.Add("GET", base + "/{id}", [&e](Ctx& c) { return RecordAnswer(e, c.req, kEngines, c.Param(0), "engine"); });
}

}  // namespace tess::emulator
