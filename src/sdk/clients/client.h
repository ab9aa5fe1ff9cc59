#pragma once
// The interface through which the services reach the platform client.
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  static Result<JsonBody> Parse(std::string&& body);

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

class Client {
 public:
  virtual ~Client() = default;

  virtual Status CheckModelManage() = 0;
  virtual Result<Answer> ExecuteGet(const std::string& path, const Body& body = std::nullopt,
                                    const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Result<JsonObject> ExecuteMultiPartPost(const std::string& file_path, const std::string& upload_name,
                                                  const std::map<std::string, std::string>& fields) = 0;
  virtual Result<Answer> ExecutePatch(const std::string& path, const Body& body = std::nullopt,
                                      const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Result<Answer> ExecutePost(const std::string& path, const Body& body = std::nullopt,
                                     const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Result<Answer> ExecutePut(const std::string& path, const Body& body = std::nullopt,
                                    const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual std::shared_ptr<HttpClient> GetClient() const = 0;
  virtual std::string GetHost() const = 0;
  virtual Result<JsonAnswer> GetJSON(const std::string& path, const Body& body = std::nullopt,
                                     const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual bool IsSecured() = 0;
  virtual Result<JsonAnswer> PatchJSON(const std::string& path, const Body& body = std::nullopt,
                                       const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Result<JsonAnswer> PostJSON(const std::string& path, const Body& body = std::nullopt,
                                      const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual Result<JsonAnswer> PutJSON(const std::string& path, const Body& body = std::nullopt,
                                     const std::optional<Headers>& headers = std::nullopt) = 0;
  virtual void SetClient(std::shared_ptr<HttpClient> http) = 0;
  virtual Status VerifyHost() = 0;
  virtual Status init() = 0;
};

}  // namespace tess::clients
