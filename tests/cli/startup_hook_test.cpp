// HandleCLIStartup in-process: which services it creates and what the client sends after it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/service_instances.h"
#include "credentialsservice/credentials.h"
#include "sdk/clients/tess_client.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::commands {
namespace {

using testsupport::Reply;
using testsupport::TestServer;

std::vector<std::shared_ptr<services::Service>*> Instances() {
  return {&assetService, &engineService, &initService, &jobService,
          &modelService, &userService,   &mlcService,  &schemaService};
}

// Fresh process-wide state, HOME pointing at a temporary directory.
class StartupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clients::ResetTessClientForTesting();
    for (auto* s : Instances()) s->reset();
    server_.On("GET", "/probe", Reply::Text("ok"));
    server_.On("POST", "/gocli/token", [](const testsupport::RecordedRequest& r) {
      return r.body.empty() ? Reply::Status(401) : Reply::Json(R"({"access_token":"new","token_type":"bearer"})");
    });
  }
  void TearDown() override {
    clients::ResetTessClientForTesting();
    for (auto* s : Instances()) s->reset();
  }

  void Seed(bool secured, const std::string& store_json) {
    std::string settings = "{\n \"Host\": \"" + server_.Url() + "\",\n \"Secured\": " + (secured ? "true" : "false") + "\n}";
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess"), settings));
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess_s"),
                                       *credentialsservice::encrypt(store_json, credentialsservice::kDefaultPassphrase)));
  }

  // Runs the hook as for `tess show`, then sends one request through the client and
  // returns the Authorization header it carried.
  std::optional<std::string> AuthorizationAfterHook() {
    auto root = NewRootCommand();
    Command* show = root->Find({"show"}).command;
    EXPECT_EQ(show->Name(), "show");
    Status s = HandleCLIStartup(*show, {});
    EXPECT_TRUE(s.has_value()) << s.error().message;
    auto client = clients::GetClient();
    if (!client) return "<no client>";
    for (auto* instance : Instances()) {
      EXPECT_TRUE(*instance != nullptr);
      if (*instance) {
        EXPECT_EQ((*instance)->client_ptr().get(), client->get());
      }
    }
    auto answer = (*client)->ExecuteGet("/probe");
    EXPECT_TRUE(answer.has_value()) << answer.error().message;
    auto seen = server_.RequestsTo("GET", "/probe");
    if (seen.empty()) return "<no request>";
    return seen.back().Header("Authorization");
  }

  testsupport::TempDir home_;
  testsupport::ScopedEnv home_env_{"HOME", home_.path()};
  testsupport::ScopedEnv pass_env_{"TESS_STORE_PASSPHRASE", std::nullopt};
  TestServer server_;
};

TEST_F(StartupHookTest, OpenPlatformGetsServicesAndAPlainClient) {
  Seed(false, R"({"username":"alice","password":"pw","secrets":{},"token":"{\"access_token\":\"old\"}"})");
  EXPECT_EQ(AuthorizationAfterHook(), std::nullopt);
  EXPECT_TRUE(server_.RequestsTo("POST", "/gocli/token").empty());
}

TEST_F(StartupHookTest, SecuredClientSendsTheStoredOrTheRenewedToken) {
  struct Case {
    const char* name;
    std::string token;
    std::string header;
  };
  const Case cases[] = {
      {"stored, never expires", R"({\"access_token\":\"old\",\"expiry\":\"0001-01-01T00:00:00Z\"})", "Bearer old"},
      {"stored, expired", R"({\"access_token\":\"old\",\"expiry\":\"2001-01-01T00:00:00Z\"})", "Bearer new"},
      {"none stored", "", "Bearer new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clients::ResetTessClientForTesting();
    for (auto* s : Instances()) s->reset();
    Seed(true, R"({"username":"alice","password":"pw","secrets":{},"token":")" + c.token + R"("})");
    EXPECT_EQ(AuthorizationAfterHook(), c.header);
  }
}

TEST_F(StartupHookTest, ExistingServiceInstancesAreKept) {
  Seed(false, R"({"username":"","password":"","secrets":{},"token":""})");
  auto own = services::NewService(clients::NewTessClient(server_.Url()));
  initService = own;
  auto root = NewRootCommand();
  ASSERT_TRUE(HandleCLIStartup(*root->Find({"show"}).command, {}).has_value());
  EXPECT_EQ(initService, own);
  EXPECT_NE(modelService, nullptr);
}

}  // namespace
}  // namespace tess::commands
