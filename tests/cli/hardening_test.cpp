// The real binary against platforms that misbehave on purpose, damaged or odd home files, and
// runs that race each other for the credential store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "credentialsservice/credentials.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "support/test_server.h"

namespace tess::testsupport {
namespace {

namespace fs = std::filesystem;
namespace cs = credentialsservice;
using ::testing::HasSubstr;
using ::testing::Not;


// `bytes` zero bytes, gzip-compressed: a small answer that grows large when read.
std::string GzipOfZeros(size_t bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string in(1 << 20, '\0'), out;
  char buf[1 << 16];
  for (size_t left = bytes; left > 0 || z.avail_in > 0;) {
    size_t n = std::min(left, in.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

class Home {
 public:
  RunResult Tess(const std::vector<std::string>& args, RunOptions o = {}) const {
    o.home = home_.path();
    o.env["TESS_STORE_PASSPHRASE"] = std::nullopt;
    return RunTess(args, o);
  }
  RunResult TessOnTerminal(const std::vector<std::string>& args) const {
    RunOptions o;
    o.home = home_.path();
    o.env["TESS_STORE_PASSPHRASE"] = std::nullopt;
    return RunTessOnTerminal(args, o);
  }
  std::string File(const std::string& name) const { return home_.File(name); }
  std::string StoreText() const {
    auto bytes = ReadFile(File(".tess_s"));
    if (!bytes) return "<no store>";
    auto plain = cs::decrypt(*bytes, cs::kDefaultPassphrase);
    return plain ? *plain : "<undecryptable>";
  }
  void SeedStore(const std::string& json) const {
    ASSERT_TRUE(WriteFile(File(".tess_s"), *cs::encrypt(json, cs::kDefaultPassphrase)));
  }
  static std::string Record(const std::string& user, const std::string& pass) {
    return R"({"username":")" + user + R"(","password":")" + pass + R"(","secrets":{},"token":""})";
  }

 private:
  TempDir home_;
};

class HardeningTest : public ::testing::Test, public Home {};

// ---- credentials and redirects

// A secured platform whose health check answers with a redirect to `target`, which records
// what arrives there.
struct RedirectCase {
  const char* name;
  bool to_other_server;
  bool other_via_localhost;  // another host name, not only another port
  bool keeps_token;
};

TEST_F(HardeningTest, TheTokenNeverFollowsARedirectToAnotherOrigin) {
  const RedirectCase cases[] = {
      {"same origin", false, false, true},
      {"other port", true, false, false},
      {"other host", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer platform, other;
    platform.On("POST", "/gocli/token", [](const RecordedRequest& r) {
      if (r.body.empty()) return Reply::Status(401);
      return Reply::Json(R"({"access_token":"secret-token","token_type":"bearer","expires_in":3600})");
    });
    std::string target = "/elsewhere";
    if (c.to_other_server)
      target = (c.other_via_localhost ? "http://localhost:" + std::to_string(other.Port()) : other.Url()) + target;
    platform.On("GET", "/model-manage/actuator/health", Reply::Redirect(302, target));
    for (TestServer* s : {&platform, &other}) s->On("GET", "/elsewhere", Reply::Json(R"({"status":"UP"})"));
    SeedStore(Record("alice", "pw"));

    RunResult r = Tess({"init", platform.Url()});
    ASSERT_EQ(r.status, 0) << r.err;
    TestServer& landed = c.to_other_server ? other : platform;
    auto reqs = landed.RequestsTo("GET", "/elsewhere");
    ASSERT_EQ(reqs.size(), 1u);
    if (c.keeps_token)
      EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer secret-token");
    else
      EXPECT_EQ(reqs[0].Header("Authorization"), std::nullopt);
    // The first hop did carry it.
    EXPECT_EQ(platform.RequestsTo("GET", "/model-manage/actuator/health").at(0).Header("Authorization"),
              "Bearer secret-token");
  }
}

TEST_F(HardeningTest, TheTokenIsNeverSentOverPlainHttpAfterAnHttpsStart) {
  TestServer platform(TestServer::Tls()), plain;
  platform.On("POST", "/gocli/token", [](const RecordedRequest& r) {
    if (r.body.empty()) return Reply::Status(401);
    return Reply::Json(R"({"access_token":"secret-token","expires_in":3600})");
  });
  // The token must not travel in the clear, even to the address it came from.
  platform.On("GET", "/model-manage/actuator/health", Reply::Redirect(307, plain.Url() + "/health"));
  plain.On("GET", "/health", Reply::Json(R"({"status":"UP"})"));
  SeedStore(Record("alice", "pw"));
  RunOptions o;
  o.env["SSL_CERT_FILE"] = TestCa::Shared().CaFile();
  RunResult r = Tess({"init", platform.Url()}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(plain.RequestCount(), 1u);
  EXPECT_EQ(plain.Requests()[0].Header("Authorization"), std::nullopt);
  EXPECT_THAT(ReadFile(File(".tess")).value_or(""), HasSubstr("\"Secured\": true"));
}

TEST_F(HardeningTest, ATokenWithLineBreaksIsRefusedAndNotStored) {
  const char* answers[] = {
      R"({"access_token":"abc\r\nX-Injected: 1","token_type":"bearer"})",
      R"({"access_token":"abc","token_type":"bearer\nX-Injected: 1"})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    TestServer platform;
    platform.On("POST", "/gocli/token", [answer](const RecordedRequest& r) {
      if (r.body.empty()) return Reply::Status(401);
      return Reply::Json(answer);
    });
    platform.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
    SeedStore(Record("alice", "pw"));
    RunResult r = Tess({"init", platform.Url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("oauth2: server response holds control characters"));
    EXPECT_EQ(StoreText(), Record("alice", "pw"));
    EXPECT_FALSE(fs::exists(File(".tess")));
    for (const auto& req : platform.Requests()) EXPECT_EQ(req.Header("X-Injected"), std::nullopt);
  }
}

// A secured platform whose token endpoint answers the password grant with a 307 elsewhere:
// the password must not be sent again there.
TEST_F(HardeningTest, ThePasswordIsNeverRepeatedToAnotherOrigin) {
  struct Case {
    const char* name;
    bool tls_start;
    bool to_other_server;
    bool via_localhost;
    bool refused;
  };
  const Case cases[] = {
      {"same origin", false, false, false, false},
      {"other port", false, true, false, true},
      {"other host", false, true, true, true},
      {"https to plain http", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer platform(c.tls_start ? TestServer::Tls() : TestServer::Options{}), other;
    std::string target = "/token-moved";
    if (c.to_other_server)
      target = (c.via_localhost ? "http://localhost:" + std::to_string(other.Port()) : other.Url()) + target;
    platform.On("POST", "/gocli/token", [target](const RecordedRequest& r) {
      if (r.body.empty()) return Reply::Status(401);  // the probe: secured
      return Reply::Redirect(307, target);
    });
    for (TestServer* s : {&platform, &other})
      s->On("POST", "/token-moved", Reply::Json(R"({"access_token":"tok","token_type":"bearer"})"));
    platform.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
    SeedStore(Record("alice", "s3cret"));
    fs::remove(File(".tess"));
    RunOptions o;
    o.env["SSL_CERT_FILE"] = TestCa::Shared().CaFile();
    RunResult r = Tess({"init", platform.Url()}, o);
    if (!c.refused) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(StoreText(), HasSubstr("tok"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("refusing to repeat a request body holding credentials"));
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
    for (const auto& req : other.Requests()) EXPECT_THAT(req.body, Not(HasSubstr("s3cret")));
    EXPECT_EQ(StoreText(), Record("alice", "s3cret"));
    EXPECT_FALSE(fs::exists(File(".tess")));
  }
}

// Text from a server reaches a terminal with its control characters made visible; the same
// run redirected prints the bytes as they came.
TEST_F(HardeningTest, ControlCharactersFromAServerAreShownEscapedOnATerminal) {
  TestServer platform;
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "31mred\r\nnext";
  platform.On("POST", "/gocli/token", Reply::Status(400, hostile).Repeat(Reply::kEndless));
  SeedStore(Record("alice", "pw"));

  RunResult tty = TessOnTerminal({"init", platform.Url()});
  EXPECT_EQ(tty.status, 1) << tty.out << tty.err;
  // The terminal itself turns "\n" into "\r\n": the server's "\r\n" arrives as "\r\r\n".
  EXPECT_THAT(tty.out, HasSubstr("\\x1b]0;owned\\x07\\x1b[2J\\u009b31mred\r\r\nnext"));
  EXPECT_EQ(tty.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(tty.out.find('\x07'), std::string::npos);

  RunResult piped = Tess({"init", platform.Url()});
  EXPECT_EQ(piped.status, 1);
  EXPECT_THAT(piped.err, HasSubstr(hostile));
}

// ---- answers without end

TEST_F(HardeningTest, EndlessOrInflatingHealthAnswersEndWithAClearError) {
  struct Case {
    const char* name;
    Reply health;
  };
  Reply endless = Reply::Json(std::string(64 * 1024, ' ')).Repeat(Reply::kEndless);
  Reply bomb = Reply::Json(GzipOfZeros(size_t{64} << 20)).Header("Content-Encoding", "gzip");
  const Case cases[] = {{"endless body", endless}, {"gzip bomb", bomb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer platform;  // open: the probe gets 404
    platform.On("GET", "/model-manage/actuator/health", c.health);
    RunOptions o;
    if (!kSanitized) o.memory_limit_bytes = uint64_t{1} << 30;
    RunResult r = Tess({"init", platform.Url()}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is larger than 4 MiB"));
    // The sanitizer's allocator keeps freed memory in quarantine; only a plain build tells.
    if (!kSanitized) {
      EXPECT_LT(r.max_rss_kb, 64 * 1024) << "peak memory";
    }
    EXPECT_FALSE(fs::exists(File(".tess")));
  }
}

TEST_F(HardeningTest, AnEndlessProbeAnswerIsCutAndAnEndlessTokenAnswerFails) {
  TestServer platform;
  Reply probe = Reply::Status(401, std::string(64 * 1024, 'x')).Repeat(Reply::kEndless);
  Reply token = Reply::Json(R"({"access_token":")" + std::string(64 * 1024, 'a')).Repeat(Reply::kEndless);
  platform.On("POST", "/gocli/token",
              [probe, token](const RecordedRequest& r) { return r.body.empty() ? probe : token; });
  SeedStore(Record("alice", "pw"));
  RunResult r = Tess({"init", platform.Url()});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // The probe's status was enough to go on to the grant, whose answer was cut at 1 MiB.
  EXPECT_EQ(platform.RequestsTo("POST", "/gocli/token").size(), 3u);  // probe, grant with and without Basic
  EXPECT_THAT(r.err, HasSubstr("Error: "));
}

// ---- the credential store under parallel runs

TEST_F(HardeningTest, StartUpNeverOverwritesCredentialsSavedByAParallelRun) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(File(".tess_s"));
    std::vector<std::future<RunResult>> runs;
    runs.push_back(std::async(std::launch::async, [&] {
      return Tess({"credentials", "add", "--username", "alice", "--password", "pw"});
    }));
    for (int i = 0; i < 5; ++i) runs.push_back(std::async(std::launch::async, [&] { return Tess({"--version"}); }));
    for (auto& f : runs) EXPECT_EQ(f.get().status, 0);
    EXPECT_EQ(StoreText(), Record("alice", "pw"));
  }
}

TEST_F(HardeningTest, ParallelUpdatesEachSucceedWithTheirValueStoredOrFail) {
  SeedStore(Record("alice", "pw"));
  constexpr int kRuns = 20;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] {
      std::string n = std::to_string(i);
      return Tess({"credentials", "update", "--currentusername", "alice", "--currentpassword", "pw", "--newusername",
                   "user" + n, "--newpassword", "pw" + n});
    }));
  }
  std::vector<int> succeeded;
  for (int i = 0; i < kRuns; ++i) {
    RunResult r = runs[i].get();
    if (r.status == 0) {
      succeeded.push_back(i);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: Username or password is incorrect\n");
    }
  }
  // Every update names alice as the current user: only the first one can find her there.
  ASSERT_EQ(succeeded.size(), 1u);
  std::string n = std::to_string(succeeded[0]);
  EXPECT_EQ(StoreText(), Record("user" + n, "pw" + n));
}

// `tess init` signs in as alice with a slow token answer while `credentials update` replaces
// alice by bob: alice's token must not end up beside bob's credentials.
TEST_F(HardeningTest, ATokenIsKeptOnlyForTheUserItWasIssuedFor) {
  TestServer platform;
  platform.On("POST", "/gocli/token", [](const RecordedRequest& r) {
    if (r.body.empty()) return Reply::Status(401);
    return Reply::Json(R"({"access_token":"alice-token","token_type":"bearer","expires_in":3600})")
        .Delay(std::chrono::milliseconds(1500));
  });
  platform.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
  SeedStore(Record("alice", "pw"));

  auto init = std::async(std::launch::async, [&] { return Tess({"init", platform.Url()}); });
  // The grant is on its way once its request has arrived.
  ASSERT_TRUE(platform.WaitForRequests(2, std::chrono::seconds(10)));
  RunResult update = Tess({"credentials", "update", "--currentusername", "alice", "--currentpassword", "pw",
                           "--newusername", "bob", "--newpassword", "pw2"});
  ASSERT_EQ(update.status, 0) << update.err;
  RunResult r = init.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("UNABLE TO SAVE AUTHENTICATION DETAILS"));
  EXPECT_EQ(StoreText(), Record("bob", "pw2"));
}

// ---- damaged and odd home files

TEST_F(HardeningTest, AStoreThatCannotBeOpenedIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"directory", [](const std::string& p) { fs::create_directory(p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"too large", [](const std::string& p) { WriteFile(p, std::string(2 << 20, 'x')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = File(".tess_s");
    c.make(store);
    auto before = fs::symlink_status(store).type();
    RunOptions quick;
    quick.timeout_seconds = 10;
    RunResult r = Tess({"--version"}, quick);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    r = Tess({"credentials", "add", "--username", "alice", "--password", "pw"}, quick);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(store));
    EXPECT_EQ(fs::symlink_status(store).type(), before);
    if (c.name == std::string("too large")) {
      EXPECT_EQ(fs::file_size(store), size_t{2} << 20);
    }
    fs::remove_all(store);
  }
}

TEST_F(HardeningTest, SettingsThatAreNotARegularFileGiveAClearError) {
  fs::create_symlink("/dev/zero", File(".tess"));
  RunOptions quick;
  quick.timeout_seconds = 10;
  RunResult r = Tess({"show"}, quick);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Tessaro Center configuration not found! Run tess init first before using other commands\n");
}

TEST_F(HardeningTest, AWriteRemovesTemporaryFilesLeftByAnInterruptedOne) {
  WriteFile(File("..tess_s.tmp.AbC123"), "half a store");
  RunResult r = Tess({"credentials", "add", "--username", "alice", "--password", "pw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(File("..tess_s.tmp.AbC123")));
  EXPECT_EQ(StoreText(), Record("alice", "pw"));
}

TEST_F(HardeningTest, InitKeepsANarrowerModeOfTheSettingsFile) {
  TestServer platform;
  platform.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
  WriteFile(File(".tess"), "{}");
  ::chmod(File(".tess").c_str(), 0600);
  RunResult r = Tess({"init", platform.Url()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(File(".tess")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(*ReadFile(File(".tess")), HasSubstr(platform.Url()));
}

TEST_F(HardeningTest, InitRefusesAUrlWithUserInformationAndNeverEchoesThePassword) {
  const char* urls[] = {
      "http://alice:s3cr3t@127.0.0.1:1",
      "https://alice:s3/cr3t@127.0.0.1:1/tess",
      "alice:s3cr3t@127.0.0.1:1",
      "http://alice:s3cr3t@[::1",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    RunResult r = Tess({"init", url});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("tess credentials add"));
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("cr3t")));
    EXPECT_FALSE(fs::exists(File(".tess")));
  }
}

}  // namespace
}  // namespace tess::testsupport
