#pragma once
// TessClient: the one platform client of the process (host, secured flag, HTTP side),
// loaded from the settings file ".tess" in the home directory.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sdk/clients/client.h"
#include "sdk/clients/http.h"
#include "sdk/clients/oauth2.h"

namespace tess::clients {

class TessClient : public Client {
 public:
  std::string Host;
  bool Secured = false;

  TessClient(std::string host, bool secured, std::shared_ptr<HttpClient> http);

  // Host + path, with the caller's headers only; the status is mapped to the program's
  // error texts.
  Result<Answer> ExecuteVerb(std::string_view verb, const std::string& path, const Body& body = std::nullopt,
                             const std::optional<Headers>& headers = std::nullopt) override;
  Status CheckModelManage() override;
  // Streams the file as "multipart/form-data" to "/model-manage/api/uploadFile/<name>/"
  // (the name is percent-encoded as one path segment). A file that cannot be opened ends
  // the process.
  Result<JsonObject> ExecuteMultiPartPost(const std::string& file_path, const std::string& upload_name,
                                          const std::map<std::string, std::string>& fields) override;
  std::shared_ptr<HttpClient> GetClient() const override;
  std::string GetHost() const override { return Host; }
  // Probes the token endpoint: secured unless it answers 404. A probe that cannot be
  // sent is a fatal error (the command ends on it).
  Result<bool> IsSecured() override;
  void SetClient(std::shared_ptr<HttpClient> http) override;
  Status VerifyHost() override;
  // Loads Host and Secured from the settings file.
  Status init() override;

  // Sends a prepared request (no request dump) and maps its status; a 200 or 201 also
  // hands over what was learned of the body's backslashes, when `escapes` is given.
  Result<Answer> MakeRequest(const Request& request, json::EscapeScan* escapes = nullptr);

 protected:
  Result<Answer> ExecuteVerbScanned(std::string_view verb, const std::string& path, const Body& body,
                                    const std::optional<Headers>& headers, json::EscapeScan& escapes) override;

 private:
  Result<Response> SendWithDumps(const Request& request);
  struct Health;
  Result<Health> GetHealth(std::optional<Headers> headers);

  mutable std::mutex mu_;
  std::shared_ptr<HttpClient> http_;
};

// The process-wide client. The first call creates it (Host = host, not secured, plain HTTP
// side); later calls return it unchanged.
std::shared_ptr<TessClient> NewTessClient(const std::string& host);
// Gives the process-wide client (created if needed with `host`) a token-bearing HTTP side
// with the default time limit and marks it secured.
std::shared_ptr<TessClient> NewTessClientWithOauth2Token(const std::string& host, const OAuth2Config& config,
                                                         const Token& token);
// The process-wide client; when none exists yet, it is created with an empty host and
// loaded from the settings file (whose error is returned).
Result<std::shared_ptr<TessClient>> GetClient();
// Drops the process-wide client so that a test can start again.
void ResetTessClientForTesting();

// The settings file ".tess": its text, writing and reading.
inline constexpr std::string_view kSettingsFileName = ".tess";
// "{\n \"Host\": \"...\",\n \"Secured\": false\n}" without the Host member when it is empty.
std::string EncodeSettings(const std::string& host, bool secured);
// Writes the settings of `client` to ".tess" in the home directory (0644, replaced whole).
Status SaveSettings(const TessClient& client);
// The settings file's content, unchanged.
Result<std::string> ReadSettingsFile();

}  // namespace tess::clients
