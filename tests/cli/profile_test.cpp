// TESS_PROFILE: each profile has its own settings file, credential store and runtime file
// beside the default ones, so two platforms are used one after the other from one HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "credentialsservice/credentials.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::testsupport {
namespace {

namespace fs = std::filesystem;

// Runs tess in a temporary home directory with TESS_PROFILE set, empty or absent, then checks
// which files appear there and which server is asked. Platform scripts a server as open or
// secured, the fixture's Tess runs one command in the shared home, and Settings gives the text a
// settings file must hold. The runs of one test build on each other: init writes the files that
// later commands read, so the order of the calls matters.
constexpr const char* kHealth = "/model-manage/actuator/health";
constexpr const char* kModelPage = "/model-manage/api/storedModels?page=0&size=1000&sort=modelMetaData.name";

// The result is compared byte for byte with the file, including the one-space indent and the
// missing final newline. The host goes in unescaped, so it must not contain a quote or a
// backslash.
std::string Settings(const std::string& host, bool secured) {
  return "{\n \"Host\": \"" + host + "\",\n \"Secured\": " + (secured ? "true" : "false") + "\n}";
}

// A platform with no models; secured ones hand out `token` for alice's password.
void Platform(TestServer& server, const std::string& token = "") {
  server.On("GET", kHealth, Reply::Json(R"({"status":"UP"})"));
  server.On("GET", "/model-manage/api/storedModels/search/countByIdNotNull", Reply::Json("0"));
  server.On("GET", kModelPage, Reply::Json(TestServer::HalList("storedModels", {})));
  // A 404 from the token endpoint is what marks a platform as unsecured: init then succeeds
  // without a user name or password and stores "Secured": false.
  if (token.empty()) {
    server.On("POST", "/gocli/token", Reply::Status(404));
  } else {
    server.On("POST", "/gocli/token", [token](const RecordedRequest& r) {
      // The form is compared as one string, so the fields have to arrive in this order:
      // grant_type, password, username.
      if (r.body != "grant_type=password&password=pw&username=alice") return Reply::Status(401);
      return Reply::Json(R"({"access_token":")" + token + R"(","token_type":"bearer"})");
    });
  }
}

// The mask keeps just the read, write and execute bits, so a set-group-ID or sticky bit cannot
// upset a comparison.
fs::perms Mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

class Profiles : public ::testing::Test {
 protected:
  // A missing profile and an empty one are different inputs here: std::nullopt and "" are passed
  // on as they are.
  RunResult Tess(const std::vector<std::string>& args, std::optional<std::string> profile,
                 std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.home = home_.path();
    o.env["TESS_PROFILE"] = std::move(profile);
    o.stdin_text = std::move(input);
    return RunTess(args, o);
  }
  std::string File(const std::string& name) const { return home_.path() + "/" + name; }

  // GoogleTest builds a new fixture for each test, so tests don't see each other's files, while
  // all runs within a test share this directory.
  TempDir home_;
};

TEST_F(Profiles, TwoProfilesKeepTwoPlatformsApart) {
  TestServer staging, production;
  Platform(staging);
  Platform(production, "tok-prod");

  RunResult r = Tess({"init", staging.Url()}, "staging");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two input lines answer the login as alice with password pw, which the token handler of
  // Platform accepts.
  r = Tess({"init", production.Url()}, "production", "alice\npw\n");
  ASSERT_EQ(r.status, 0) << r.err;

  // Each profile's own files, with the modes of the default ones; no default file appears.
  EXPECT_EQ(ReadFile(File(".tess.staging")), Settings(staging.Url(), false));
  EXPECT_EQ(ReadFile(File(".tess.production")), Settings(production.Url(), true));
  EXPECT_EQ(Mode(File(".tess.production")),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The settings file is readable by everyone (0644), but the credential store only by its owner
  // (0600).
  EXPECT_EQ(Mode(File(".tess_s.production")), fs::perms::owner_read | fs::perms::owner_write);
  auto secrets = credentialsservice::decrypt(ReadAll(File(".tess_s.production")),
                                             credentialsservice::kDefaultPassphrase);
  ASSERT_TRUE(secrets.has_value());
  EXPECT_NE(secrets->find(R"("username":"alice")"), std::string::npos);
  EXPECT_TRUE(fs::exists(File(".tess_s.staging")));
  EXPECT_FALSE(fs::exists(File(".tess")));
  // This holds only up to here: the runs without a profile at the end of the test create the
  // default store.
  EXPECT_FALSE(fs::exists(File(".tess_s")));

  // Used one after the other, each command goes to its profile's platform with its profile's
  // credentials.
  for (int round = 0; round < 2; ++round) {
    // Two alternating rounds would show state leaking from one profile into the next command.
    r = Tess({"show"}, "staging");
    EXPECT_EQ(r.out, Settings(staging.Url(), false) + "\n");
    r = Tess({"show"}, "production");
    EXPECT_EQ(r.out, Settings(production.Url(), true) + "\n");
    r = Tess({"model", "ls"}, "staging");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Tess({"model", "ls"}, "production");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  auto staging_pages = staging.RequestsTo("GET", "/model-manage/api/storedModels");
  auto production_pages = production.RequestsTo("GET", "/model-manage/api/storedModels");
  // One model listing per round gives two requests per server. The sizes are asserted because the
  // next lines index into the lists.
  ASSERT_EQ(staging_pages.size(), 2u);
  ASSERT_EQ(production_pages.size(), 2u);
  EXPECT_EQ(staging_pages[0].Header("Authorization"), std::nullopt);
  // The second request is checked, so the token must still be sent after a staging command ran in
  // between.
  EXPECT_EQ(production_pages[1].Header("Authorization"), "Bearer tok-prod");

  // The runtime file of `tess iterative` too.
  staging.On("GET", "/1/health", Reply::Json("{}"));
  r = Tess({"iterative", "engine", "use", staging.Url()}, "staging");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadAll(File(".tess_dev.staging")).find(staging.Url()), std::string::npos);
  EXPECT_EQ(Mode(File(".tess_dev.staging")), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(File(".tess_dev")));

  // Without a profile nothing is configured, and an empty name means no profile.
  r = Tess({"show"}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Tessaro Center configuration not found! Run tess init first before using other commands\n");
  r = Tess({"show"}, "");
  EXPECT_EQ(r.status, 1);
  // Both runs failed for want of settings, yet the default credential store now exists.
  EXPECT_TRUE(fs::exists(File(".tess_s")));
}

TEST_F(Profiles, WithoutAProfileTheFilesAreTheDefaultOnes) {
  TestServer server;
  Platform(server);
  RunResult r = Tess({"init", server.Url()}, std::nullopt);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(File(".tess")), Settings(server.Url(), false));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home_.path())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, hence the sort; "." sorts before "_", which puts .tess.lock
  // ahead of .tess_s.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tess", ".tess.lock", ".tess_s", ".tess_s.lock"}));
}

TEST_F(Profiles, ABadNameStopsBeforeAnyFileIsTouched) {
  TestServer server;  // nothing scripted: any request would be a 404 and show up below
  // One character over the limit of 64; the name of exactly 64 is accepted below.
  const std::string too_long(65, 'a');
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../x", "Error: invalid TESS_PROFILE \"../x\": a profile name has at most 64 letters, digits, \"-\" or \"_\"\n"},
      {"a b", "Error: invalid TESS_PROFILE \"a b\": a profile name has at most 64 letters, digits, \"-\" or \"_\"\n"},
      {"st\naging",
       "Error: invalid TESS_PROFILE \"st?aging\": a profile name has at most 64 letters, digits, \"-\" or "
       "\"_\"\n"},
      {too_long, "Error: invalid TESS_PROFILE \"" + too_long +
                     "\": a profile name has at most 64 letters, digits, \"-\" or \"_\"\n"},
      {"lock", "Error: invalid TESS_PROFILE \"lock\": \"lock\" and \"tmp\" name the files beside the home files\n"},
      {"tmp", "Error: invalid TESS_PROFILE \"tmp\": \"lock\" and \"tmp\" name the files beside the home files\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Even --version, which needs no platform, has to reject the name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"init", server.Url()}}) {
      RunResult r = Tess(args, c.name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.error);
    }
  }
  // After twelve failed runs not even a lock file may be left.
  EXPECT_TRUE(fs::is_empty(home_.path()));
  EXPECT_TRUE(server.Requests().empty());

  // The longest name and every kind of character are fine.
  RunResult r = Tess({"--version"}, std::string(64, 'a'));
  EXPECT_EQ(r.status, 0) << r.err;
  r = Tess({"--version"}, "Stag-ing_2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(File(".tess_s.Stag-ing_2")));
}

}  // namespace
}  // namespace tess::testsupport
