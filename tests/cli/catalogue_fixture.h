#pragma once
// A platform for the catalogue commands: a strict test server (every scripted answer must
// be used, every request expected), a HOME pointing at it, and record JSON builders. tess
// runs in-process; on a terminal, and in tests that call RunTess themselves, it runs as a
// child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "credentialsservice/credentials.h"
#include "support/in_process.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::catalogue_test {

using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TestServer;

inline constexpr const char* kHealth = "/model-manage/actuator/health";

// "00000000-0000-4000-8000-00000000000n"
inline std::string Id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

inline std::string ModelJson(const std::string& id, const std::string& name, const std::string& type = "PYTHON3",
                             const std::string& extra = "") {
  return R"({"id":")" + id + R"(","modelMetaData":{"name":")" + name + R"(","type":")" + type +
         R"("},"modelAssets":[{"assetId":")" + Id(9000) +
         R"(","name":"score.py","assetType":"SOURCE_CODE","assetRole":"MODEL_SOURCE","primaryModelSource":true,)"
         R"("sourceCode":"def f(): pass"}])" +
         extra + "}";
}

class CatalogueCli : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServer::SetStrictFailureHandler([](const std::string& problems) { ADD_FAILURE() << problems; });
    server_.ExpectAllUsed();
    Connect(false);
  }

  void Connect(bool secured) {
    std::string settings = "{\n \"Host\": \"" + server_.Url() + "\",\n \"Secured\": " + (secured ? "true" : "false") +
                           "\n}";
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess"), settings));
    if (secured) {
      auto store = credentialsservice::encrypt(
          R"({"username":"alice","password":"pw","secrets":{},"token":"{\"access_token\":\"tok\",\"expiry\":\"0001-01-01T00:00:00Z\"}"})",
          credentialsservice::kDefaultPassphrase);
      ASSERT_TRUE(store.has_value());
      ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_s"), *store));
    }
  }

  void Healthy() { server_.On("GET", kHealth, Reply::Json(R"({"status":"UP"})")); }
  // The secured-platform probe of `model add`: 404 means open.
  void OpenPlatform() { server_.On("POST", "/gocli/token", Reply::Status(404)); }

  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    if (!stdin_text.empty()) o.stdin_text = stdin_text;
    return testsupport::RunTessInProcess(args, o);
  }

  // A child process, for the paths that end the process (a fatal log line).
  RunResult RunAsProcess(const std::vector<std::string>& args) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    return testsupport::RunTess(args, o);
  }

  RunResult RunWithEnv(const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env, bool on_terminal = false) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    o.env = env;
    return on_terminal ? testsupport::RunTessOnTerminal(args, o) : testsupport::RunTessInProcess(args, o);
  }

  // "METHOD target" of every request but the health checks.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests())
      if (r.path != kHealth) out.push_back(r.method + " " + r.target);
    return out;
  }
  size_t HealthChecks() const { return server_.RequestsTo("GET", kHealth).size(); }

  RecordedRequest Last(const std::string& method) const {
    RecordedRequest found;
    for (const auto& r : server_.Requests())
      if (r.method == method) found = r;
    return found;
  }

  testsupport::TempDir home_;
  TestServer server_;
};

}  // namespace tess::catalogue_test
