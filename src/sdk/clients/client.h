#pragma once
// The interface through which the services reach the platform client.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/raw.h"
#include "json/reader.h"

namespace tess::clients {

class HttpClient;

// Header name (sent exactly as written) -> values, each sent as its own header line.
using Headers = std::map<std::string, std::vector<std::string>>;
// A request body; absent means none.
using Body = std::optional<std::string>;
// An answer's bytes; absent for 204.
using Answer = std::optional<std::string>;
// A JSON answer, parsed once: the document owns the answer's bytes (moved in, not copied),
// so decoders read the tree and raw values are views of the same bytes.
class JsonBody {
 public:
  // Takes the body over; fails with the JSON reader's error when it is not one JSON value.
  // `escapes`: what the HTTP client learned of the body's backslashes while reading it.
  static Result<JsonBody> Parse(std::string&& body, json::EscapeScan&& escapes = json::EscapeScan());

  const json::Node& root() const { return doc_->root(); }
  // The value's own text, without the white space around it.
  std::string_view text() const { return text_; }
  // A copy of text() for records that keep raw JSON.
  json::RawJson Raw() const { return json::RawJson::FromUnchecked(std::string(text_)); }

 private:
  std::shared_ptr<const json::Document> doc_;
  std::string_view text_;
};
// One JSON value, parsed; absent for 204.
using JsonAnswer = std::optional<JsonBody>;
// Upload answer: member name -> raw value.
using JsonObject = std::map<std::string, json::RawJson>;

// The platform client as the services see it. Two primitives carry every request
// (ExecuteVerb, and the health check run first by each service operation); the named
// operations are built on them, so a test fake overrides little more than ExecuteVerb.
class Client {
 public:
  virtual ~Client() = default;

  // One request under the host; the answer's status is mapped to the program's errors.
  virtual Result<Answer> ExecuteVerb(std::string_view verb, const std::string& path, const Body& body = std::nullopt,
                                     const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Status CheckModelManage() = 0;

  // Uploads a local file as a multipart form; a fake without uploads refuses them.
  virtual Result<JsonObject> ExecuteMultiPartPost(const std::string& file_path, const std::string& upload_name,
                                                  const std::map<std::string, std::string>& fields);
  virtual std::shared_ptr<HttpClient> GetClient() const { return nullptr; }
  virtual std::string GetHost() const { return std::string(); }
  virtual Result<bool> IsSecured() { return false; }
  virtual void SetClient(std::shared_ptr<HttpClient>) {}
  virtual Status VerifyHost() { return CheckModelManage(); }
  virtual Status init() { return Ok(); }

  // ExecuteVerb, then the answer must be exactly one JSON value, parsed once.
  Result<JsonAnswer> VerbJSON(std::string_view verb, const std::string& path, const Body& body = std::nullopt,
                              const std::optional<Headers>& headers = std::nullopt);

  Result<Answer> ExecuteGet(const std::string& path, const Body& body = std::nullopt,
                            const std::optional<Headers>& headers = std::nullopt) {
    return ExecuteVerb("GET", path, body, headers);
  }
  Result<Answer> ExecutePost(const std::string& path, const Body& body = std::nullopt,
                             const std::optional<Headers>& headers = std::nullopt) {
    return ExecuteVerb("POST", path, body, headers);
  }
  Result<Answer> ExecutePut(const std::string& path, const Body& body = std::nullopt,
                            const std::optional<Headers>& headers = std::nullopt) {
    return ExecuteVerb("PUT", path, body, headers);
  }
  Result<Answer> ExecutePatch(const std::string& path, const Body& body = std::nullopt,
                              const std::optional<Headers>& headers = std::nullopt) {
    return ExecuteVerb("PATCH", path, body, headers);
  }
  Result<JsonAnswer> GetJSON(const std::string& path, const Body& body = std::nullopt,
                             const std::optional<Headers>& headers = std::nullopt) {
    return VerbJSON("GET", path, body, headers);
  }
  Result<JsonAnswer> PostJSON(const std::string& path, const Body& body = std::nullopt,
                              const std::optional<Headers>& headers = std::nullopt) {
    return VerbJSON("POST", path, body, headers);
  }
  Result<JsonAnswer> PutJSON(const std::string& path, const Body& body = std::nullopt,
                             const std::optional<Headers>& headers = std::nullopt) {
    return VerbJSON("PUT", path, body, headers);
  }
  Result<JsonAnswer> PatchJSON(const std::string& path, const Body& body = std::nullopt,
                               const std::optional<Headers>& headers = std::nullopt) {
    return VerbJSON("PATCH", path, body, headers);
  }

 protected:
  // ExecuteVerb, also handing over what was learned of the answer's backslashes while it
  // was read (a client that reads nothing itself, such as a test's fake, leaves it empty).
  virtual Result<Answer> ExecuteVerbScanned(std::string_view verb, const std::string& path, const Body& body,
                                            const std::optional<Headers>& headers, json::EscapeScan& /*escapes*/) {
    return ExecuteVerb(verb, path, body, headers);
  }
};


}  // namespace tess::clients
