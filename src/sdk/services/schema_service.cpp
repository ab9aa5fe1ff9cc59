// Schema inference from sample records and schema validation.
#include <istream>

#include "json/decode.h"
#include "json/writer.h"
#include "sdk/services/service.h"

namespace tess::services {
namespace {

// Built on first use and shared by both schema requests.
const clients::Headers& JsonHeaders() {
  static const clients::Headers h{{"Content-Type", {"application/json"}}};
  return h;
}

struct ValidationAnswer {
  // Starts as false, so validation passes only when the answer sets it to true.
  bool valid = false;
  std::string message;
  Status DecodeJson(const json::Node& n) {
    return json::DecodeObject(n, {{"valid", valid}, {"message", message}}, "services.validationResponse");
  }
};

}  // namespace

Result<std::vector<json::Value>> generateSchemaData(std::istream& reader) {
  std::vector<json::Value> records;
  std::string line;
  for (int64_t number = 1;; ++number) {
    line.clear();
    std::getline(reader, line);
    if (reader.bad()) return Fail(Wrap("unable to read from the file:", Error{"read error"}));
    // Noted before parsing, because a last line without a newline sets end of file and still holds
    // a record. Both "{}" and "{}" plus a newline give one record: the first returns at the bottom
    // of the loop, the second on the empty read that follows.
    const bool ended = reader.eof();
    // A blank line ends the input just as the end of the file does, so records after it are not
    // read.
    if (line.empty()) return records;
    auto doc = json::Document::Parse(line);
    Status st = doc ? Status() : Status(Fail(doc.error()));
    json::Value record;
    if (st) {
      const json::Node& root = (*doc)->root();
      // Each line must hold an object or null; an array or a plain value fails with its line
      // number, counted from 1.
      if (!root.IsNull() && !root.IsObject())
        st = Fail(json::TypeMismatch(root, "map[string]interface {}"));
      else
        st = json::Read(root, record);
    }
    if (!st)
      return Fail(Wrap("provided data is not in json format on line " + std::to_string(number) + ":", st.error()));
    records.push_back(std::move(record));
    if (ended) return records;
  }
}

Result<std::optional<json::RawJson>> Service::SchemaInfer(std::istream& reader) {
  auto records = generateSchemaData(reader);
  if (!records) return Fail(records.error());
  // Input without records is still posted, with null as the body, and the platform decides what to
  // answer.
  std::string body = "null";
  if (!records->empty()) {
    auto text = json::Marshal(*records);
    if (!text) return Fail(text.error());
    body = std::move(*text);
  }
  auto answer = client_->PostJSON("/model-manage/api/schema/data/?extended=true", std::move(body), JsonHeaders());
  if (!answer) return Fail(Wrap("Unable to infer schema:", answer.error()));
  if (!*answer) return std::optional<json::RawJson>();
  return std::optional<json::RawJson>((*answer)->Raw());
}

// The definition is sent as given, without being parsed here first, so malformed JSON is left for
// the platform to report.
Status Service::SchemaValidate(std::string_view schemaDefinition) {
  auto answer = client_->PostJSON("/model-manage/api/schema/validate/?extended=true", std::string(schemaDefinition),
                                  JsonHeaders());
  if (!answer) return Fail(Wrap("Unable to verify schema:", answer.error()));
  if (!*answer)
    return Fail(
        Wrap("Unable to read response from model-manage to validate schema:", Error{"unexpected end of JSON input"}));
  ValidationAnswer v;
  if (auto st = json::Read((*answer)->root(), v); !st)
    return Fail(Wrap("Unable to read response from model-manage to validate schema:", st.error()));
  // The request itself succeeded at this point; the platform's own message becomes the cause in
  // the error.
  if (!v.valid) return Fail(Wrap("Provided schema is not valid:", Error{v.message}));
  return Ok();
}

}  // namespace tess::services
