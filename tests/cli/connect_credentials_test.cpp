// init, show, the credentials commands and the start-up sign-in, run as the real binary
// against a scripted platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/timestamp.h"
#include "credentialsservice/credentials.h"
#include "json/decode.h"
#include "sdk/clients/oauth2.h"
#include "support/process.h"
#include "support/test_server.h"

namespace tess::testsupport {
namespace {

namespace fs = std::filesystem;
namespace cs = credentialsservice;

// Same text as StoreRecord("", ""). Tests compare the decrypted store as plain text, so key order
// and the lack of spaces count as much as the values.
constexpr const char* kEmptyStore = R"({"username":"","password":"","secrets":{},"token":""})";
constexpr const char* kNotConfigured =
    "Error: Tessaro Center configuration not found! Run tess init first before using other commands\n";
// Expected on standard output rather than standard error, in a run that still ends with status 0.
constexpr const char* kWarning =
    "WARNING: UNABLE TO SAVE AUTHENTICATION DETAILS IN LOCAL PASSWORD MANAGER. YOU MIGHT BE ASKED FOR PASSWORD "
    "AGAIN\n";
// The form fields come in alphabetical order and are compared as one string, so a test that
// expects this body must seed or type exactly alice and pw.
constexpr const char* kGrantBody = "grant_type=password&password=pw&username=alice";

// Serves both as the seed for a run and as the exact bytes init must write, so the one-space
// indent and the missing final line break matter.
std::string Settings(const std::string& host, bool secured) {
  return "{\n \"Host\": \"" + host + "\",\n \"Secured\": " + (secured ? "true" : "false") + "\n}";
}

// The token is itself JSON kept as a string inside the record, so it needs one level of escaping:
// {"a":"b"} is stored as {\"a\":\"b\"}. User and password are inserted as they are and must not
// hold quotes or backslashes.
std::string StoreRecord(const std::string& user, const std::string& pass, const std::string& token_json = "") {
  std::string token;
  for (char c : token_json) {
    if (c == '"' || c == '\\') token.push_back('\\');
    token.push_back(c);
  }
  return R"({"username":")" + user + R"(","password":")" + pass + R"(","secrets":{},"token":")" + token + R"("})";
}

// A temporary HOME and a scripted platform for one scenario.
class Env {
 public:
  std::string Store() const { return home_.File(".tess_s"); }
  // The store's decrypted text, or a marker when it cannot be read.
  std::string StoreText() const {
    // Neither marker is valid JSON, so a comparison with an expected record fails and the message
    // shows whether the file was absent or could not be decrypted.
    auto bytes = ReadFile(Store());
    if (!bytes) return "<no store>";
    auto plain = cs::decrypt(*bytes, cs::kDefaultPassphrase);
    return plain ? *plain : "<undecryptable>";
  }
  // The ASSERT inside leaves only this helper when it fails: the failure is recorded, but the
  // calling test goes on.
  void SeedStore(const std::string& json) const {
    ASSERT_TRUE(WriteFile(Store(), *cs::encrypt(json, cs::kDefaultPassphrase)));
  }
  void SeedSettings(bool secured) const {
    ASSERT_TRUE(WriteFile(home_.File(".tess"), Settings(server_.Url(), secured)));
  }

  // Runs the binary with the temporary HOME. The passphrase entry is left without a value so that
  // the child uses kDefaultPassphrase, as SeedStore and StoreText do; a test that needs another
  // passphrase builds its own RunOptions.
  RunResult Tess(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    RunOptions o;
    o.home = home_.path();
    o.stdin_text = std::move(input);
    o.env["TESS_STORE_PASSPHRASE"] = std::nullopt;
    return RunTess(args, o);
  }

  void Healthy() { server_.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})")); }
  // A secured platform: the probe (no body) is refused, a password grant gets a token.
  void SecuredWithToken(std::string token_answer) {
    // The answer is captured by value because the handler runs after this method has returned. Any
    // non-empty body gets the token, whatever credentials it holds, so a test that cares who
    // signed in has to check GrantBodies.
    server_.On("POST", "/gocli/token", [token_answer](const RecordedRequest& r) {
      if (r.body.empty()) return Reply::Status(401);
      return Reply::Json(token_answer);
    });
  }
  // Probes have an empty body and are skipped. An empty result therefore means that no sign-in was
  // tried, even when the token endpoint was contacted.
  std::vector<std::string> GrantBodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : server_.RequestsTo("POST", "/gocli/token"))
      if (!r.body.empty()) bodies.push_back(r.body);
    return bodies;
  }

  TempDir home_;
  TestServer server_;
};

// Inheriting Env lets the test bodies call its helpers directly. Table-driven tests create a
// further Env for each case instead, so that files and recorded requests of one case cannot affect
// the next.
class ConnectTest : public ::testing::Test, public Env {};

// ---- init and show

TEST_F(ConnectTest, InitOnAnOpenPlatformStoresTheHostWithoutTrailingSlash) {
  Healthy();  // the token endpoint answers 404: not secured
  RunResult r = Tess({"init", server_.Url() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(home_.File(".tess")), Settings(server_.Url(), false));
  // Exactly 0644 after masking, in contrast to the credentials store, which has to be 0600.
  EXPECT_EQ(fs::status(home_.File(".tess")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A run creates the store even when the platform needs no sign-in.
  EXPECT_EQ(StoreText(), kEmptyStore);
  EXPECT_TRUE(GrantBodies().empty());

  r = Tess({"show"});
  ASSERT_EQ(r.status, 0) << r.err;
  // show adds one line break of its own after the file's text, which here ends without one.
  EXPECT_EQ(r.out, Settings(server_.Url(), false) + "\n");
}

TEST_F(ConnectTest, InitVerboseLines) {
  Healthy();
  SecuredWithToken(R"({"access_token":"tok","token_type":"bearer","expires_in":3600})");
  SeedStore(StoreRecord("alice", "pw"));
  RunResult r = Tess({"init", server_.Url() + "/", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The address was passed with a trailing slash and is reported without it. As the whole output
  // is compared, this also proves that the stored credentials were used without a prompt.
  EXPECT_EQ(r.out,
            "Authenticating " + server_.Url() + "\nConnecting to " + server_.Url() + "\nURL Verified\nConnected\n");
  EXPECT_EQ(ReadFile(home_.File(".tess")), Settings(server_.Url(), true));
}

TEST_F(ConnectTest, InitOnASecuredPlatformPromptsAndStoresCredentialsAndToken) {
  Healthy();
  SecuredWithToken(R"({"access_token":"tok-1","token_type":"bearer","expires_in":3600})");
  // The spaces around the password are trimmed before use: both the grant body and the stored
  // record must hold plain pw.
  RunResult r = Tess({"init", server_.Url()}, "alice\n  pw \n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Username: Password: \n");
  EXPECT_EQ(GrantBodies(), std::vector<std::string>{kGrantBody});
  EXPECT_EQ(ReadFile(home_.File(".tess")), Settings(server_.Url(), true));

  // The fields are checked one by one because the token's expiry depends on the time of the run,
  // so the record's text cannot be predicted. The lambda returns a value, which rules out ASSERT
  // macros inside it; hence EXPECT.
  auto rec = [&] {
    cs::TessaroSecrets s;
    EXPECT_TRUE(json::Unmarshal(StoreText(), s).has_value()) << StoreText();
    return s;
  }();
  EXPECT_EQ(rec.Username, "alice");
  EXPECT_EQ(rec.Password, "pw");
  auto token = clients::Token::FromJson(rec.Token);
  ASSERT_TRUE(token.has_value()) << rec.Token;
  EXPECT_EQ(token->AccessToken, "tok-1");
  EXPECT_TRUE(token->Valid());
  // The typed password must not be echoed on standard output, nor the token leak into standard
  // error.
  EXPECT_EQ(r.out.find("pw"), std::string::npos);
  EXPECT_EQ(r.err.find("tok-1"), std::string::npos);
}

TEST_F(ConnectTest, InitWithStoredCredentialsDoesNotPrompt) {
  Healthy();
  SecuredWithToken(R"({"access_token":"tok-1"})");
  SeedStore(StoreRecord("alice", "pw"));
  RunResult r = Tess({"init", server_.Url()});  // standard input is empty: a prompt would fail
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(GrantBodies(), std::vector<std::string>{kGrantBody});
  // The answer had no expires_in, so the token is stored with the zero time as its expiry, which
  // start-up treats as not expiring. That makes the record predictable and lets the whole text be
  // compared.
  EXPECT_EQ(StoreText(), StoreRecord("alice", "pw", R"({"access_token":"tok-1","expiry":"0001-01-01T00:00:00Z"})"));
}

TEST_F(ConnectTest, InitWarnsWhenTheTokenCannotBeStored) {
  Healthy();
  SeedStore(StoreRecord("alice", "pw"));
  // The store turns into a directory while the token is being fetched, so it can be read
  // for the credentials but not written afterwards.
  const std::string store = Store();
  // The child is waiting for this answer, so the swap falls between its reading of the credentials
  // and its writing of the token. The file has to be removed first, since a directory cannot be
  // created over it.
  server_.On("POST", "/gocli/token", [store](const RecordedRequest& r) {
    if (r.body.empty()) return Reply::Status(401);
    fs::remove(store);
    fs::create_directory(store);
    return Reply::Json(R"({"access_token":"tok-1"})");
  });
  RunResult r = Tess({"init", server_.Url()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kWarning);
  // Failing to keep the token does not undo init: the settings are saved and marked as secured.
  EXPECT_EQ(ReadFile(home_.File(".tess")), Settings(server_.Url(), true));
}

TEST_F(ConnectTest, InitFailures) {
  struct Case {
    const char* name;
    // Takes the Env as a parameter because each case's server and HOME exist only once the loop
    // below has created them.
    std::function<void(Env&)> setup;
    std::optional<std::string> input;
    std::string err_prefix;
    std::string store;  // expected store text afterwards
  };
  // The first two cases script no health answer because init signs in before it checks health.
  // Their fixed 401 answers the probe too, which is what marks the platform as secured and leads
  // to the prompts.
  const Case cases[] = {
      {"sign-in refused: prompted credentials stay",
       [](Env& t) { t.server_.On("POST", "/gocli/token", Reply::Json(R"({"error":"invalid_grant"})", 401)); },
       "alice\npw\n", "Error: oauth2: cannot fetch token: 401 Unauthorized\nResponse: {\"error\":\"invalid_grant\"}",
       StoreRecord("alice", "pw")},
      {"end of input at the user name prompt", [](Env& t) { t.server_.On("POST", "/gocli/token", Reply::Status(401)); },
       "", "Error: unable to read input", kEmptyStore},
      {"platform down",
       [](Env& t) { t.server_.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"DOWN"})")); },
       std::nullopt, "Error: Tessaro Center is down. Try again in few moments\n", kEmptyStore},
      {"settings file cannot be written",
       [](Env& t) {
         // The health check has to pass for init to get as far as saving; the directory at the
         // settings path then makes the write fail.
         t.Healthy();
         fs::create_directory(t.home_.File(".tess"));
       },
       std::nullopt, "Error: Unable to save config: ", kEmptyStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env t;
    c.setup(t);
    RunResult r = t.Tess({"init", t.server_.Url()}, c.input);
    EXPECT_EQ(r.status, 1);
    // Tells a command that failed from one that hung at a prompt until the runner stopped it.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
    // Asks for a regular file rather than mere existence, since the last case leaves its own
    // directory at that path.
    EXPECT_FALSE(fs::is_regular_file(t.home_.File(".tess")));
    EXPECT_EQ(t.StoreText(), c.store);
  }
}

TEST_F(ConnectTest, ShowNeedsTheSettingsFileAndPrintsItExactly) {
  RunResult r = Tess({"show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNotConfigured);

  // Lower-case keys and odd spacing load fine and are printed as they are.
  const std::string odd = "{\"host\":  \"" + server_.Url() + "\", \"secured\": false}\n\n";
  ASSERT_TRUE(WriteFile(home_.File(".tess"), odd));
  r = Tess({"show"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The file ends in two line breaks and show adds a third, so the text is neither trimmed nor
  // re-encoded.
  EXPECT_EQ(r.out, odd + "\n");
  // With an unsecured platform show works from the file alone, without even a health check.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// ---- sign-in at start-up

TEST_F(ConnectTest, StartUpReusesAValidStoredTokenAndRenewsAnExpiredOne) {
  struct Case {
    const char* name;
    std::string access;
    std::optional<int64_t> expires_in;  // seconds from now; absent: never expires
    bool renewed;
  };
  // A token counts as expired shortly before its time, so 5 seconds left means renewal while 3600
  // does not. Having no expiry is not enough either: an empty access token is renewed as well.
  const Case cases[] = {
      {"no expiry", "old", std::nullopt, false},      {"an hour left", "old", 3600, false},
      {"within ten seconds", "old", 5, true},         {"expired", "old", -60, true},
      {"empty access token", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env t;
    t.SecuredWithToken(R"({"access_token":"new","expires_in":3600})");
    t.SeedSettings(true);
    clients::Token token;
    token.AccessToken = c.access;
    // Computed inside the loop, so the time taken by earlier cases does not eat into the margin. A
    // slow start of the child only shortens the 5-second case, which must be renewed anyway.
    if (c.expires_in) token.Expiry = Timestamp::FromUnix(Timestamp::Now().unix_seconds + *c.expires_in);
    t.SeedStore(StoreRecord("alice", "pw", token.ToJson()));
    // The encrypted bytes are kept, not the decrypted text, so the later comparison checks the
    // file itself.
    const std::string before = *ReadFile(t.Store());

    RunResult r = t.Tess({"show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.GrantBodies(), c.renewed ? std::vector<std::string>{kGrantBody} : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(t.Store()), before);  // a renewed token is not written
  }
}

TEST_F(ConnectTest, StartUpOnASecuredPlatformWithoutCredentials) {
  // This server would grant a token to any non-empty request, so the errors below must come from
  // the program's own check of the stored pair.
  SecuredWithToken(R"({"access_token":"new"})");
  SeedSettings(true);
  RunResult r = Tess({"show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Username and password are not set yet\n");

  // Only a user name is no pair either.
  SeedStore(StoreRecord("alice", ""));
  r = Tess({"show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Username and password are not set yet\n");
  EXPECT_TRUE(GrantBodies().empty());

  // A refused grant is reported as the token endpoint worded it.
  server_.On("POST", "/gocli/token", Reply::Status(401));
  SeedStore(StoreRecord("alice", "pw"));
  r = Tess({"show"});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 matches only at the start of the text, which makes this a prefix test;
  // the endpoint's response may follow.
  EXPECT_EQ(r.err.rfind("Error: oauth2: cannot fetch token: 401", 0), 0u) << r.err;
}

TEST_F(ConnectTest, StartUpCreatesTheStoreButNeverReplacesOneItCannotDecrypt) {
  RunResult r = Tess({"--version"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(StoreText(), kEmptyStore);
  EXPECT_EQ(fs::status(Store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(WriteFile(Store(), *cs::encrypt(StoreRecord("alice", "pw"), "another-passphrase")));
  // Compared as raw bytes because StoreText uses the default passphrase and would give only its
  // marker for this store.
  const std::string foreign = *ReadFile(Store());
  r = Tess({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(Store()), foreign);
  // Tess() would clear the passphrase, so the options are built by hand. Listing alice under the
  // right passphrase shows that the foreign store is still usable.
  RunOptions o;
  o.home = home_.path();
  o.env["TESS_STORE_PASSPHRASE"] = "another-passphrase";
  r = RunTess({"credentials", "ls"}, o);
  EXPECT_EQ(r.out, "  NAME  \t TYPE      \n  alice \t Username  \n");

  // This store decrypts, but its content is a number and not a record. Unlike one that cannot be
  // decrypted, it is replaced by an empty record.
  SeedStore("42");
  r = Tess({"--version"});
  EXPECT_EQ(StoreText(), kEmptyStore);
}

// ---- credentials commands

TEST_F(ConnectTest, CredentialsAdd) {
  RunResult r = Tess({"credentials", "add"}, "alice\npw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Username: Password: \n");
  EXPECT_EQ(StoreText(), StoreRecord("alice", "pw"));

  // Already set: fails before any prompt.
  r = Tess({"credentials", "add"}, "bob\nx\n");
  EXPECT_EQ(r.status, 1);
  // Bob's input is there to be read, so empty output shows that the check came before the user
  // name prompt.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Username and password is already set. Use update command to change\n");
  EXPECT_EQ(StoreText(), StoreRecord("alice", "pw"));
}

TEST_F(ConnectTest, CredentialsAddAsksOnlyForWhatTheFlagsDoNotGive) {
  struct Case {
    std::vector<std::string> args;
    std::string input, out, store;
  };
  // Only the password prompt is followed by a line break, so asking for the user name alone leaves
  // the output at "Username: ". An empty --username counts as not given.
  const Case cases[] = {
      {{"--username", "u", "--password", "p"}, "", "", StoreRecord("u", "p")},
      {{"--username", "u"}, "p\n", "Password: \n", StoreRecord("u", "p")},
      {{"--password", "p"}, "u\n", "Username: ", StoreRecord("u", "p")},
      {{"--username", "", "--password", "p"}, "u\n", "Username: ", StoreRecord("u", "p")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Env t;
    std::vector<std::string> args = {"credentials", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = t.Tess(args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(t.StoreText(), c.store);
  }
}

TEST_F(ConnectTest, CredentialsAddFailures) {
  // End of input at a prompt ends the command instead of asking again.
  RunResult r = Tess({"credentials", "add", "--username", "u"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "Password: \n");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
  // The user name from the flag is not saved on its own: the record is written only once both
  // values are known.
  EXPECT_EQ(StoreText(), kEmptyStore);

  // A store written under another passphrase is reported, not overwritten.
  ASSERT_TRUE(WriteFile(Store(), *cs::encrypt(kEmptyStore, "another-passphrase")));
  const std::string foreign = *ReadFile(Store());
  r = Tess({"credentials", "add", "--username", "u", "--password", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(".tess_s"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Store()), foreign);
}

TEST_F(ConnectTest, CredentialsUpdate) {
  const std::string token = R"({"access_token":"t","expiry":"0001-01-01T00:00:00Z"})";
  SeedStore(StoreRecord("alice", "pw", token));

  // Wrong current password: nothing changes, the token stays.
  RunResult r = Tess({"credentials", "update", "--currentusername", "alice", "--currentpassword", "PW", "--newusername",
                      "bob", "--newpassword", "x"});
  // The password given differs from the stored one only in case, so the comparison must be
  // case-sensitive.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Username or password is incorrect\n");
  EXPECT_EQ(StoreText(), StoreRecord("alice", "pw", token));

  // Prompts in order; the old token goes with the old user.
  r = Tess({"credentials", "update"}, "alice\npw\nbob\nnew\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Old username: Old password: \nNew username: New password: \n");
  EXPECT_EQ(StoreText(), StoreRecord("bob", "new"));

  r = Tess({"credentials", "update", "--currentusername", "bob", "--currentpassword", "new", "--newusername", "carol",
            "--newpassword", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(StoreText(), StoreRecord("carol", "c"));

  // Input ends after the current values: the store is left as it was.
  r = Tess({"credentials", "update"}, "carol\nc\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
  // All four values have to be read before anything is written, so a correct current pair alone
  // changes nothing.
  EXPECT_EQ(StoreText(), StoreRecord("carol", "c"));
}

TEST_F(ConnectTest, CredentialsUpdateWithNothingStoredAcceptsEmptyCurrentValues) {
  // The first two lines are empty answers to the prompts for the old values. They equal the empty
  // name and password of a fresh store, so the usual comparison succeeds.
  RunResult r = Tess({"credentials", "update"}, "\n\nbob\npw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoreText(), StoreRecord("bob", "pw"));
}

TEST_F(ConnectTest, CredentialsList) {
  RunResult r = Tess({"credentials", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An empty record still gives a row, with a blank name. Columns are as wide as their longest
  // cell: TYPE is padded to the 8 characters of Username, then two spaces follow.
  EXPECT_EQ(r.out, "  NAME \t TYPE      \n       \t Username  \n");

  SeedStore(StoreRecord("alice", "secret-pw", R"({"access_token":"secret-token"})"));
  r = Tess({"credentials", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so neither the password nor the token may appear in the list.
  EXPECT_EQ(r.out, "  NAME  \t TYPE      \n  alice \t Username  \n");

  // Unreadable store: the title row only.
  ASSERT_TRUE(WriteFile(Store(), "garbage that is no store"));
  r = Tess({"credentials", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  NAME \t TYPE  \n");
}

TEST_F(ConnectTest, CredentialsRemove) {
  const std::string token = R"({"access_token":"t","expiry":"0001-01-01T00:00:00Z"})";
  SeedStore(StoreRecord("alice", "pw", token));
  struct Case {
    std::string user, input, out, err, store;
  };
  // An unknown name fails before the password prompt, hence the empty output, and names are
  // case-sensitive: Alice is not alice. Only the wrong password gets as far as the prompt.
  const Case failures[] = {
      {"bob", "pw\n", "", "Error: bob is not stored with CLI\n", StoreRecord("alice", "pw", token)},
      {"Alice", "pw\n", "", "Error: Alice is not stored with CLI\n", StoreRecord("alice", "pw", token)},
      {"alice", "wrong\n", "Password: \n", "Error: Username or password is incorrect\n",
       StoreRecord("alice", "pw", token)},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.user + "/" + c.input);
    RunResult r = Tess({"credentials", "rm", c.user}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(StoreText(), c.store);
  }

  // The name is right but the input ends at the password prompt, which must not count as
  // confirmation.
  RunResult r = Tess({"credentials", "rm", "alice"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(StoreText(), StoreRecord("alice", "pw", token));

  r = Tess({"credentials", "rm", "alice"}, "pw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Password: \n");
  // Removal clears the token along with the name and password, and leaves an empty record rather
  // than deleting the file.
  EXPECT_EQ(StoreText(), kEmptyStore);

  // With the store gone there is nothing to remove.
  fs::remove(Store());
  ASSERT_TRUE(WriteFile(Store(), "garbage that is no store"));
  r = Tess({"credentials", "rm", "alice"});
  // A store that cannot be decrypted is treated as holding no user, so the message is the one for
  // an unknown name.
  EXPECT_EQ(r.err, "Error: alice is not stored with CLI\n");
}

TEST_F(ConnectTest, CredentialsCommandsRunWithoutSettingsAndNeverContactThePlatform) {
  // Both commands share one HOME. ls runs first, on a store that start-up has just created, and
  // add then finds no user set.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"credentials", "ls"}, {"credentials", "add", "--username", "u", "--password", "p"}}) {
    RunResult r = Tess(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_FALSE(fs::exists(home_.File(".tess")));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tess::testsupport
