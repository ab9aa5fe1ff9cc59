// Schema inference and validation (/model-manage/api/schema/...) and life-cycle signals
// (/mlc-service/rest/signalResponsive).
#include <algorithm>
#include <cmath>
#include <functional>

#include "common/uuid.h"
#include "emulator.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

Value AvroType(const Value& v) {
  if (v.IsNull()) return Value("null");
  if (v.IsBool()) return Value("boolean");
  if (v.IsNumber()) {
    // The limit of 9.2e18 lies just under 2^63, so larger whole numbers become double rather than
    // long.
    double d = v.AsNumber();
    return Value(d == std::floor(d) && std::fabs(d) < 9.2e18 ? (std::fabs(d) < 2147483648.0 ? "int" : "long")
                                                             : "double");
  }
  if (v.IsString()) return Value("string");
  if (v.IsArray()) {
    Value items = v.AsArray().empty() ? Value("string") : AvroType(v.AsArray()[0]);
    return Value(Object{{"type", Value("array")}, {"items", items}});
  }
  return Value(Object{{"type", Value("map")}, {"values", Value("string")}});
}

// Types are compared by their serialized text, which also works for nested array and map types.
std::string TypeKey(const Value& t) { return Serialize(t); }

// Works in two passes: the first gathers the distinct types of each field over all records, the
// second reduces each list to one type or a union.
Response SchemaInfer(const Request& req) {
  auto body = ParseJson(req.body);
  if (!body) return ErrorAnswer(400, "malformed JSON: " + body.error().message, req.path);
  if (body->IsNull() || (body->IsArray() && body->AsArray().empty()))
    return ErrorAnswer(400, "no sample records to infer a schema from", req.path);
  if (!body->IsArray()) return ErrorAnswer(400, "the samples must be a JSON array of records", req.path);
  // Field order: first appearance; a field missing from some records, or null in some,
  // becomes optional (a union with null).
  std::vector<std::string> order;
  std::map<std::string, std::vector<Value>> types;
  // Counts the records that have the field, a null value included; a count below records means
  // that some lack it.
  std::map<std::string, size_t> seen;
  size_t records = 0;
  for (auto& rec : body->AsArray()) {
    // A null sample is not counted in records, so it does not make the fields optional.
    if (rec.IsNull()) continue;
    if (!rec.IsObject()) return ErrorAnswer(400, "every sample must be a JSON object", req.path);
    ++records;
    for (auto& [k, v] : rec.AsObject()) {
      // This test must come before types[k] below, which creates the entry and would hide a first
      // appearance.
      if (!types.count(k)) order.push_back(k);
      ++seen[k];
      Value t = AvroType(v);
      auto& list = types[k];
      if (std::none_of(list.begin(), list.end(), [&](const Value& x) { return TypeKey(x) == TypeKey(t); }))
        list.push_back(t);
    }
  }
  Array fields;
  for (auto& k : order) {
    auto list = types[k];
    bool nullable = seen[k] < records || std::any_of(list.begin(), list.end(), [](const Value& x) {
                      return x.IsString() && x.AsString() == "null";
                    });
    // nullable has recorded the null by now. Removing it here lets the union name it once, in
    // first place.
    std::erase_if(list, [](const Value& x) { return x.IsString() && x.AsString() == "null"; });
    // int widens to long to double when records disagree
    auto has = [&](const char* n) {
      return std::any_of(list.begin(), list.end(), [&](const Value& x) { return x.IsString() && x.AsString() == n; });
    };
    // Only plain number names widen. An array of int and an array of double stay two members of a
    // union.
    if (has("double"))
      std::erase_if(list,
                    [](const Value& x) { return x.IsString() && (x.AsString() == "int" || x.AsString() == "long"); });
    if (has("long")) std::erase_if(list, [](const Value& x) { return x.IsString() && x.AsString() == "int"; });
    Value type;
    // Nothing is left when every value seen was null. Otherwise a lone type stands by itself
    // unless the field is nullable: 1 in one record and no field in another gives ["null","int"],
    // while 1 and 2.5 give plain double.
    if (list.empty())
      type = Value("null");
    else if (list.size() == 1 && !nullable)
      type = list[0];
    else {
      Array u;
      if (nullable) u.push_back(Value("null"));
      for (auto& t : list) u.push_back(t);
      type = Value(std::move(u));
    }
    fields.push_back(Value(Object{{"name", Value(k)}, {"type", type}}));
  }
  return JsonAnswer(
      200, Value(Object{{"type", Value("record")}, {"name", Value("inferred")}, {"fields", Value(std::move(fields))}}));
}

// Every outcome is a 200, even for text that is not JSON; the verdict is in "valid" and "message".
Response SchemaValidate(const Request& req) {
  auto verdict = [](bool valid, const std::string& message) {
    return JsonAnswer(200, Value(Object{{"valid", Value(valid)}, {"message", Value(message)}}));
  };
  auto schema = ParseJson(req.body);
  if (!schema) return verdict(false, "the schema is not JSON: " + schema.error().message);
  static const std::vector<std::string> primitives = {"null",  "boolean", "int",   "long",
                                                      "float", "double",  "bytes", "string"};
  // Returns the first problem found, or an empty string for a valid type. It is a std::function
  // captured by reference so that the lambda can call itself, and depth bounds that recursion.
  std::function<std::string(const Value&, int)> check = [&](const Value& t, int depth) -> std::string {
    if (depth > 64) return "the schema is nested too deeply";
    if (t.IsString()) {
      if (std::find(primitives.begin(), primitives.end(), t.AsString()) == primitives.end())
        return "unknown type \"" + t.AsString() + "\"";
      return "";
    }
    if (t.IsArray()) {
      if (t.AsArray().empty()) return "a union needs at least one type";
      for (auto& x : t.AsArray())
        if (auto e = check(x, depth + 1); !e.empty()) return e;
      return "";
    }
    if (!t.IsObject()) return "a type must be a name, a union or an object";
    std::string type = Str(t, "type");
    if (type == "record") {
      if (Str(t, "name").empty()) return "a record needs a name";
      const Value* f = Member(t, "fields");
      if (!f || !f->IsArray()) return "record " + Str(t, "name") + " needs a fields array";
      for (auto& field : f->AsArray()) {
        if (Str(field, "name").empty()) return "every field of record " + Str(t, "name") + " needs a name";
        const Value* ft = Member(field, "type");
        if (!ft) return "field " + Str(field, "name") + " has no type";
        // Each level puts its field in front, so the message reads as a path: a field b without a
        // type, in a record that is the type of field a, gives "field a: field b has no type".
        if (auto e = check(*ft, depth + 1); !e.empty()) return "field " + Str(field, "name") + ": " + e;
      }
      return "";
    }
    if (type == "array") {
      const Value* i = Member(t, "items");
      return i ? check(*i, depth + 1) : "an array needs items";
    }
    if (type == "map") {
      const Value* v = Member(t, "values");
      return v ? check(*v, depth + 1) : "a map needs values";
    }
    if (type == "enum") {
      const Value* s = Member(t, "symbols");
      return s && s->IsArray() && !s->AsArray().empty() ? "" : "an enum needs symbols";
    }
    if (type == "fixed") return Member(t, "size") ? "" : "a fixed type needs a size";
    // Reached by wrappers such as {"type":"string"} or a "type" that is itself an object. The
    // inner type is checked one level deeper, so chains of wrappers count towards the depth limit.
    if (const Value* tv = Member(t, "type")) return check(*tv, depth + 1);
    return "an object type needs a \"type\" member";
  };
  std::string problem = check(*schema, 0);
  return problem.empty() ? verdict(true, "schema is valid") : verdict(false, problem);
}

// Counts the signal and echoes its name. The process instance ID in the answer is a new random
// UUID that is not stored.
Response Signal(Emulator& e, const Request& req) {
  auto body = BodyObject(req);
  if (!body) return ErrorAnswer(400, body.error().message, req.path);
  if (Str(*body, "name").empty()) return ErrorAnswer(400, "a signal needs a name", req.path);
  auto s = e.store().Write([&](Conn& c) -> Status {
    auto n = c.MetaGet("signals");
    if (!n) return Fail(n.error());
    // A counter not stored yet counts as 0, so the first signal writes 1. Reading and writing
    // within one Write keeps the increment together.
    return c.MetaPut("signals", std::to_string((*n ? std::stoll(**n) : 0) + 1));
  });
  if (!s) return StoreError(s.error());
  return JsonAnswer(200, Value(Object{{"processInstanceIds", Value(Array{Value(NewRandomUuid().String())})},
                                      {"signal", Value(Str(*body, "name"))}}));
}

}  // namespace

// The two schema handlers work from the request alone; only Signal needs e, which is held by
// reference and must outlive the router.
void AddSchemaRoutes(Router& r, Emulator& e) {
  r.Add("POST", "/model-manage/api/schema/data", [](Ctx& c) { return SchemaInfer(c.req); });
  r.Add("POST", "/model-manage/api/schema/validate", [](Ctx& c) { return SchemaValidate(c.req); });
  r.Add("POST", "/mlc-service/rest/signalResponsive", [&e](Ctx& c) { return Signal(e, c.req); });
}

}  // namespace tess::emulator
