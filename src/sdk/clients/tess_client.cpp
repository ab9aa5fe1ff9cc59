/*
 * Sends REST requests to the platform, turns HTTP statuses into the program's error texts, and
 * keeps the process-wide client with its settings file. ExecuteVerb and ExecuteMultiPartPost build
 * a request, check its URL and hand it to MakeRequest, which maps the status. The token and health
 * probes go through SendWithDumps instead and judge the raw status themselves. Two locks split the
 * shared state: g_mu guards which client the process has, and mu_ in each client guards its HTTP
 * side. GetClient loads the settings through init when it has to create the client.
 */
#include "sdk/clients/tess_client.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "common/io.h"
#include "common/strings.h"
#include "console/progress.h"
#include "sdk/utils/files.h"
#include "sdk/utils/homefile.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/clients/multipart.h"

namespace tess::clients {
namespace {

// Only the exact value "1" counts, so "true" or "01" leave the dumps off. The variable is read
// again on each call.
bool DebugOn() {
  const char* v = std::getenv("DEBUG");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// The flag has to come from the HTTP side, because `req` holds only the headers its builder put
// there.
void DumpRequestIfDebug(const Request& req, bool adds_authorization) {
  if (!DebugOn()) return;
  auto dump = DumpRequest(req, adds_authorization);
  // A request that cannot be printed is only reported; the caller still sends it.
  if (!dump)
    Out() << "Cannot print the request:\n " << dump.error().message << "\n";
  else
    Out() << *dump << "\n";
  // Flushed so that the dump is out before the send, which may block for long.
  Out().flush();
}

void DumpResponseIfDebug(const Response& resp) {
  if (!DebugOn()) return;
  // After a failed read the error is shown in place of the answer, not a partial body.
  if (resp.body_error)
    Out() << "Cannot print the response:\n " << resp.body_error->message << "\n";
  else
    Out() << DumpResponse(resp) << "\n";
  Out().flush();
}

// Flattens the header map into name/value pairs: Accept with the values "a" and "b" becomes two
// Accept entries, and a name with no values adds none. Without `headers` the request carries no
// header from here.
Request BuildRequest(std::string_view verb, std::string url, const Body& body, const std::optional<Headers>& headers) {
  Request req;
  req.method = std::string(verb);
  req.url = std::move(url);
  if (headers) {
    for (const auto& [name, values] : *headers)
      for (const auto& v : values) req.headers.emplace_back(name, v);
  }
  req.body = body;
  return req;
}

// The "status" member of a health answer: null when missing. The answer must be a JSON
// object (or null, which has no members).
Result<std::optional<json::Node>> HealthStatus(const json::Document& doc) {
  const json::Node& root = doc.root();
  // A JSON null counts as an object without members, so the callers see a missing status and
  // choose the error text themselves.
  if (root.IsNull()) return std::nullopt;
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "map[string]interface {}"));
  return root.Find("status");
}

// Guards the pointer behind Singleton(); each function here that calls Singleton() holds it while
// touching that pointer.
std::mutex g_mu;
std::shared_ptr<TessClient>& Singleton() {
  // Allocated once and never deleted, so no destructor runs on it at process exit and code running
  // that late can still use the client.
  static auto* p = new std::shared_ptr<TessClient>();
  return *p;
}

}  // namespace

// `http` must not be null: the send paths dereference it without a check.
TessClient::TessClient(std::string host, bool secured, std::shared_ptr<HttpClient> http)
    : Host(std::move(host)), Secured(secured), http_(std::move(http)) {}

// Returns a copy of the pointer, so a request in progress keeps its HTTP side alive even if
// SetClient swaps it meanwhile.
std::shared_ptr<HttpClient> TessClient::GetClient() const {
  std::lock_guard lock(mu_);
  return http_;
}

void TessClient::SetClient(std::shared_ptr<HttpClient> http) {
  std::lock_guard lock(mu_);
  http_ = std::move(http);
}

namespace {

// With DEBUG=1 every attempt of a repeated request shows: the answer it got, then the
// request again. Only requests without a body are ever repeated.
Result<Response> DoWithDumps(HttpClient& http, const Request& req) {
  if (!DebugOn() || req.HasBody()) return http.Do(req);
  // A copy, because `req` is const and the hook has to be set on it. The hook refers to this
  // local, so it may run only while Do is running.
  Request repeatable = req;
  const bool adds_authorization = http.AddsAuthorization();
  // The callers print the first request and the last answer, and this hook fills in what lies
  // between. With one retry of a GET the output is: request, failed attempt, request, final
  // answer.
  repeatable.before_retry = [&repeatable, adds_authorization](const Result<Response>& failed) {
    if (failed)
      DumpResponseIfDebug(*failed);
    else
      Out() << "Attempt failed:\n " << failed.error().message << "\n";
    DumpRequestIfDebug(repeatable, adds_authorization);
  };
  return http.Do(repeatable);
}

}  // namespace

// Returns the answer whatever its status, so a 404 or 500 is a success here. Only a bad URL or a
// failed send is an error.
Result<Response> TessClient::SendWithDumps(const Request& req) {
  if (auto st = ValidateUrl(req.url); !st) return Fail(st.error());
  // One pointer serves both the dump and the send, so a SetClient in between cannot make them
  // disagree.
  auto http = GetClient();
  DumpRequestIfDebug(req, http->AddsAuthorization());
  auto resp = DoWithDumps(*http, req);
  if (!resp) return resp;
  DumpResponseIfDebug(*resp);
  return resp;
}

Result<Answer> TessClient::ExecuteVerb(std::string_view verb, const std::string& path, const Body& body,
                                       const std::optional<Headers>& headers) {
  // MakeRequest fills in the scan, but callers of this form have no use for it.
  json::EscapeScan unused;
  return ExecuteVerbScanned(verb, path, body, headers, unused);
}

Result<Answer> TessClient::ExecuteVerbScanned(std::string_view verb, const std::string& path, const Body& body,
                                              const std::optional<Headers>& headers, json::EscapeScan& escapes) {
  // Host and path are joined as they stand, so `path` has to bring its own leading slash.
  Request req = BuildRequest(verb, Host + path, body, headers);
  // Checked before the dump and the meters, so a bad URL produces nothing but the error.
  if (auto st = ValidateUrl(req.url); !st) return Fail(st.error());
  DumpRequestIfDebug(req, GetClient()->AddsAuthorization());
  // A large body either way (a model's files to a runtime, a job's output back) shows
  // progress on a terminal; the send finishes before the answer starts.
  console::TransferMeter up("Uploading", ""), down("Downloading", "");
  // The upload meter decides for both directions. The callback refers to both meters, which stay
  // alive until MakeRequest has returned.
  if (up.shown()) {
    req.on_progress = [&up, &down](const TransferCounts& c) {
      up.Update(c.sent, c.to_send);
      down.Update(c.received, c.to_receive);
    };
  }
  return MakeRequest(req, &escapes);
}

Result<Answer> TessClient::MakeRequest(const Request& req, json::EscapeScan* escapes) {
  // The temporary pointer lives until the end of this statement, which keeps the HTTP side alive
  // through the send.
  auto resp = DoWithDumps(*GetClient(), req);
  // Done before the result is looked at, so neither an error text nor a dump lands behind a
  // leftover progress line.
  console::EraseProgress();
  if (!resp) return Fail(Wrap(req.method + " request failed to execute. URL: " + RedactUrl(req.url), resp.error()));
  DumpResponseIfDebug(*resp);
  // Tested before the status: a 500 whose body broke off is reported as a read error, not as a
  // server error.
  if (resp->body_error) return Fail(Wrap("Unable to read response:", *resp->body_error));

  const std::string& b = resp->body;
  const bool has_body = !b.empty();
  switch (resp->status) {
    case 200:
    case 201:
      if (escapes != nullptr) *escapes = std::move(resp->body_escapes);
      // A 200 with an empty body still yields an answer holding an empty string, whereas 204
      // yields one holding nothing.
      return Answer(std::move(resp->body));
    case 204: return Answer();
    case 401:
    case 403:
      if (has_body) return Fail("Unable to complete request: Authentication/authorization failed\n" + b);
      return Fail("Unable to complete request:\nAuthentication/authorization failed");
    case 404:
      if (has_body) return Fail("Unable to complete request:\n" + b);
      return Fail("Unable to complete request:\nRequested resource not found");
    case 500:
      if (has_body) return Fail("Unable to complete request: Internal server error\n" + b);
      return Fail(
          "Unable to complete request: Internal server error. Please check Tessaro Center logs for more "
          "information");
    // Everything not listed above is an error, including other 2xx codes such as 202.
    default:
      if (has_body) return Fail("Unable to complete request:\n" + b);
      return Fail("Unable to complete request. Please check Tessaro Center logs for more information");
  }
}


Result<bool> TessClient::IsSecured() {
  Request req = BuildRequest("POST", Host + "/gocli/token", std::nullopt, Headers{{"Accept", {"application/json"}}});
  // Only the status matters: a long answer is cut rather than read.
  req.max_answer = kMaxSmallAnswerBytes;
  req.cut_at_limit = true;
  auto resp = SendWithDumps(req);
  if (!resp) return FailFatal(resp.error().message);
  // A 401 or a 500 also counts as secured. The body error is not looked at, since the status has
  // already arrived by then.
  return resp->status != 404;
}

// The health check both checks share: the answer, and its "status" member when it is 200.
struct TessClient::Health {
  Response resp;
  // Owns the parsed tree that `status` was taken from, so the two travel together. Null unless the
  // answer was 200.
  std::unique_ptr<json::Document> doc;
  std::optional<json::Node> status;  // absent when missing
};

Result<TessClient::Health> TessClient::GetHealth(std::optional<Headers> headers) {
  Request req = BuildRequest("GET", Host + "/model-manage/actuator/health", std::nullopt, headers);
  // Limited but not cut, unlike the token probe, because the JSON is needed whole.
  req.max_answer = kMaxSmallAnswerBytes;
  auto resp = SendWithDumps(req);
  if (!resp) return Fail(resp.error());
  if (resp->body_error) return Fail(*resp->body_error);
  Health h{std::move(*resp), nullptr, std::nullopt};
  // Other statuses skip the parser, since an error page need not be JSON; the callers map them.
  if (h.resp.status != 200) return h;
  // Parses the copy in `h`, because `resp` was moved from above.
  auto doc = json::Document::Parse(h.resp.body);
  if (!doc) return Fail(doc.error());
  auto status = HealthStatus(**doc);
  if (!status) return Fail(status.error());
  h.status = *status;
  h.doc = std::move(*doc);
  return h;
}

Status TessClient::VerifyHost() {
  auto health = GetHealth(Headers{{"Accept", {"application/json"}}});
  if (!health) return Fail(health.error());
  const Response* resp = &health->resp;
  switch (resp->status) {
    case 200: {
      const auto& s = health->status;
      // A missing, null or non-text status suggests that something else answered at this URL. So
      // {"status":5} is an invalid URL here, while CheckModelManage reports it as down.
      if (!s || !s->IsString()) return Fail("Invalid URL provided. Please Check the Host URL");
      if (s->Str() != "UP") return Fail("Tessaro Center is down. Try again in few moments");
      return Ok();
    }
    case 401:
    case 403:
      if (!resp->body.empty()) return Fail(std::to_string(resp->status) + " Authentication failed:\n" + resp->body);
      return Fail(std::to_string(resp->status) + " Authentication failed");
    default: return Fail("Unable to connect. Please Check if the fleet is up and/or the Host URL is correct");
  }
}

Status TessClient::CheckModelManage() {
  // Sends no Accept header, unlike VerifyHost.
  auto health = GetHealth(std::nullopt);
  if (!health) return Fail(health.error());
  switch (health->resp.status) {
    case 200: {
      const auto& s = health->status;
      if (!s || s->IsNull()) return Fail("Unable to connect to Modelmanage:\nCheck the Host URL Provided");
      // A status that is not the text "UP" (another word, or not text at all) is down.
      if (!s->IsString() || s->Str() != "UP") return Fail("Modelmanage is down");
      return Ok();
    }
    case 401:
    case 403: return Fail("Authentication failed");
    default: return Fail("Unable to connect to Modelmanage.");
  }
}

Result<JsonObject> TessClient::ExecuteMultiPartPost(const std::string& file_path, const std::string& upload_name,
                                                    const std::map<std::string, std::string>& fields) {
  std::string path = file_path;
  if (!path.empty() && path[0] == '~') {
    auto home = sdkutils::UserHomeDir();
    if (!home) return FailFatal(home.error().message);
    // With the home "/home/u", "~/a" loses its tilde and slashes and becomes "/home/u/a". With the
    // home "/" no second slash is added, giving "/a".
    std::string rest = path.substr(1);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    path = rest.empty() ? *home : (home->back() == '/' ? *home : *home + "/") + rest;
  }
  // Only a regular file is uploaded: a directory, FIFO or device counts as one that cannot
  // be opened (a FIFO would hold the upload, a device would send without end).
  auto input = sdkutils::LocalInput::OpenExact(path);
  if (!input) return FailFatal(input.error().message);
  auto boundary = NewBoundary();
  if (!boundary) return Fail(boundary.error());
  // The body takes over the open file; `input` is used afterwards only for its size.
  auto made = MultipartBody::New(input->Release(), BaseName(path), fields, *boundary);
  if (!made) return Fail(made.error());
  MultipartBody& body = **made;

  Request req;
  req.method = "POST";
  req.url = Host + "/model-manage/api/uploadFile/" + PathEscape(upload_name) + "/";
  req.headers.emplace_back("Content-Type", body.ContentType());
  // The body's reader counts for the progress line; without one it stays bare.
  console::TransferMeter meter("Uploading", BaseName(path));
  if (meter.shown()) {
    // The meter counts the multipart framing as well as the file, so the total needs both: 1000
    // file bytes and 300 framing bytes make 1300.
    meter.SetTotal(static_cast<uint64_t>(input->size()) + body.FramingSize());
    req.body_stream = [&body, &meter](char* buf, size_t size) {
      size_t n = body.Read(buf, size);
      meter.Add(n);
      return n;
    };
  } else {
    req.body_stream = [&body](char* buf, size_t size) { return body.Read(buf, size); };
  }
  // An upload may take far longer than one ordinary request; the client's own limit stays.
  req.timeout = std::chrono::milliseconds(0);
  if (auto st = ValidateUrl(req.url); !st) return Fail(st.error());

  auto answer = MakeRequest(req);
  if (!answer) return Fail(answer.error());

  JsonObject result;
  // A 204 has no text, so the decoder gets an empty view.
  std::string_view text = answer->has_value() ? std::string_view(**answer) : std::string_view();
  if (auto st = json::Unmarshal(text, result); !st) return Fail(st.error());
  return result;
}

Status TessClient::init() {
  auto text = ReadSettingsFile();
  if (!text) return Fail(text.error());
  auto doc = json::Document::Parse(*text);
  if (!doc) return Fail(doc.error());
  auto st = json::DecodeObject((*doc)->root(), {json::Field("Host", Host), json::Field("Secured", Secured)},
                               "clients.TessClient");
  if (!st) return st;
  if (Host.empty()) return Fail("No tess connection found. Use tess init <host> to connect");
  return Ok();
}

std::shared_ptr<TessClient> NewTessClient(const std::string& host) {
  std::lock_guard lock(g_mu);
  auto& c = Singleton();
  if (!c) c = std::make_shared<TessClient>(host, false, HttpClient::NewPlain());
  return c;
}

std::shared_ptr<TessClient> NewTessClientWithOauth2Token(const std::string& host, const OAuth2Config& config,
                                                         const Token& token) {
  // Built before g_mu is taken, so the lock covers only the swap.
  auto http = config.Client(token, DefaultTimeout());
  std::lock_guard lock(g_mu);
  auto& c = Singleton();
  if (c) {
    // The existing client is changed in place, so everyone already holding it gets the
    // token-bearing side. Its Host stays and `host` goes unused.
    c->Secured = true;
    c->SetClient(std::move(http));
  } else {
    c = std::make_shared<TessClient>(host, true, std::move(http));
  }
  return c;
}

Result<std::shared_ptr<TessClient>> GetClient() {
  std::shared_ptr<TessClient> c;
  {
    std::lock_guard lock(g_mu);
    if (Singleton()) return Singleton();
    Singleton() = std::make_shared<TessClient>("", false, HttpClient::NewPlain());
    c = Singleton();
  }
  if (auto st = c->init(); !st) return Fail(st.error());
  return c;
}

void ResetTessClientForTesting() {
  std::lock_guard lock(g_mu);
  Singleton().reset();
}

std::string EncodeSettings(const std::string& host, bool secured) {
  std::string out = "{\n";
  // The comma belongs to the Host member, so leaving the member out still gives valid JSON: "{\n
  // \"Secured\": false\n}".
  if (!host.empty()) {
    out += " \"Host\": ";
    json::AppendQuoted(out, host);
    out += ",\n";
  }
  out += " \"Secured\": ";
  out += secured ? "true" : "false";
  out += "\n}";
  return out;
}

Status SaveSettings(const TessClient& client) {
  auto path = sdkutils::HomeFilePath(kSettingsFileName);
  if (!path) return Fail(path.error());
  // A user who narrowed the file to 0600 keeps it so.
  return sdkutils::ReplaceFile(*path, EncodeSettings(client.Host, client.Secured), 0644,
                               sdkutils::FileMode::KeepNarrower);
}

Result<std::string> ReadSettingsFile() {
  auto path = sdkutils::HomeFilePath(kSettingsFileName);
  if (!path) return Fail(path.error());
  return sdkutils::ReadWholeFile(*path);
}

}  // namespace tess::clients
