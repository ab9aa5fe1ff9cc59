// HandleCLIStartup in-process: the service it puts in the context and what the client sends after it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "credentialsservice/credentials.h"
#include "sdk/clients/tess_client.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::commands {
namespace {

using testsupport::Reply;
using testsupport::TestServer;

// Fresh process-wide state and context, HOME pointing at a temporary directory.
class StartupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client is process-wide, so it is reset here and again in TearDown; otherwise one left by
    // an earlier test could still point at that test's server.
    clients::ResetTessClientForTesting();
    server_.On("GET", "/probe", Reply::Text("ok"));
    // An empty body gets 401, so "Bearer new" can reach the probe only if the client posted
    // something here. The name "new" also tells a fetched token from the stored "old".
    server_.On("POST", "/gocli/token", [](const testsupport::RecordedRequest& r) {
      return r.body.empty() ? Reply::Status(401) : Reply::Json(R"({"access_token":"new","token_type":"bearer"})");
    });
  }
  void TearDown() override { clients::ResetTessClientForTesting(); }

  // Writes the settings in plain JSON and the store encrypted. A failed ASSERT returns from Seed
  // only; the calling test still goes on.
  void Seed(bool secured, const std::string& store_json) {
    std::string settings = "{\n \"Host\": \"" + server_.Url() + "\",\n \"Secured\": " + (secured ? "true" : "false") +
                           "\n}";
    ASSERT_TRUE(testsupport::WriteFile(home_.File(".tess"), settings));
    ASSERT_TRUE(testsupport::WriteFile(
        home_.File(".tess_s"), *credentialsservice::encrypt(store_json, credentialsservice::kDefaultPassphrase)));
  }

  // Runs the hook as for `tess show`, then sends one request through the client and
  // returns the Authorization header it carried.
  std::optional<std::string> AuthorizationAfterHook() {
    auto root = NewRootCommand(ctx_);
    Command* show = root->Find({"show"}).command;
    EXPECT_EQ(show->Name(), "show");
    Status s = HandleCLIStartup(*ctx_, *show, {});
    EXPECT_TRUE(s.has_value()) << s.error().message;
    auto client = clients::GetClient();
    // The bracketed strings keep a missing client or request apart from nullopt, which means a
    // request without the header and is what the open-platform test expects.
    if (!client) return "<no client>";
    EXPECT_EQ(ctx_->client.get(), client->get());
    EXPECT_TRUE(ctx_->service != nullptr);
    if (ctx_->service) {
      EXPECT_EQ(ctx_->service->client_ptr().get(), client->get());
    }
    auto answer = (*client)->ExecuteGet("/probe");
    EXPECT_TRUE(answer.has_value()) << answer.error().message;
    auto seen = server_.RequestsTo("GET", "/probe");
    if (seen.empty()) return "<no request>";
    // Takes the newest probe, because the secured test runs the hook three times against one
    // server.
    return seen.back().Header("Authorization");
  }

  // home_ must stay declared before home_env_, which takes its path.
  testsupport::TempDir home_;
  testsupport::ScopedEnv home_env_{"HOME", home_.path()};
  testsupport::ScopedEnv pass_env_{"TESS_STORE_PASSPHRASE", std::nullopt};
  TestServer server_;
  ContextPtr ctx_ = std::make_shared<Context>();
};

TEST_F(StartupHookTest, OpenPlatformGetsServicesAndAPlainClient) {
  // A token is stored although the platform is open: it must be neither sent nor renewed.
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
  // Raw strings keep the backslashes, so each token, once spliced into the store, is a JSON string
  // that itself holds JSON.
  const Case cases[] = {
      {"stored, never expires", R"({\"access_token\":\"old\",\"expiry\":\"0001-01-01T00:00:00Z\"})", "Bearer old"},
      {"stored, expired", R"({\"access_token\":\"old\",\"expiry\":\"2001-01-01T00:00:00Z\"})", "Bearer new"},
      {"none stored", "", "Bearer new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new client and context, a case could send the token of the case before it.
    clients::ResetTessClientForTesting();
    ctx_ = std::make_shared<Context>();
    Seed(true, R"({"username":"alice","password":"pw","secrets":{},"token":")" + c.token + R"("})");
    EXPECT_EQ(AuthorizationAfterHook(), c.header);
  }
}

TEST_F(StartupHookTest, ExistingServiceInstanceIsKept) {
  Seed(false, R"({"username":"","password":"","secrets":{},"token":""})");
  // This service is built on a separate client. The hook must leave the pointer alone yet still
  // fill in ctx_->client.
  auto own = services::NewService(clients::NewTessClient(server_.Url()));
  ctx_->service = own;
  auto root = NewRootCommand(ctx_);
  ASSERT_TRUE(HandleCLIStartup(*ctx_, *root->Find({"show"}).command, {}).has_value());
  EXPECT_EQ(ctx_->service, own);
  EXPECT_NE(ctx_->client, nullptr);
}

}  // namespace
}  // namespace tess::commands
