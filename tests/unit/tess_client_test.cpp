// The process-wide client, the settings file ".tess" and the streamed multipart upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/strings.h"
#include "sdk/clients/multipart.h"
#include "sdk/clients/tess_client.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace tess::clients {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::MultipartBoundary;
using testsupport::ParseMultipart;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestServer;

// Reads bytes unchanged. A file that cannot be opened gives "", so a comparison with the expected
// text fails.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it. Truncating an existing file leaves its permission bits
// alone.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The client under test is one per process, so it is reset both before and after a test; otherwise
// one test's host or token would carry over into the next. HOME points to a temporary directory,
// which keeps the user's own settings file out of play.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTessClientForTesting(); }
  void TearDown() override { ResetTessClientForTesting(); }
  std::string SettingsPath() const { return home_.File(".tess"); }

  TempDir home_;
  // Must stay below home_: members are initialised in the order of declaration, and this one needs
  // the directory's path.
  ScopedEnv env_{"HOME", home_.path()};
};

// The text is indented by one space and has no line feed at the end. An empty host is left out,
// while Secured is written even when false.
TEST_F(SettingsTest, FileTextIsExact) {
  EXPECT_EQ(EncodeSettings("http://h:8080", false), "{\n \"Host\": \"http://h:8080\",\n \"Secured\": false\n}");
  EXPECT_EQ(EncodeSettings("https://a<b>&c", true),
            "{\n \"Host\": \"https://a\\u003cb\\u003e\\u0026c\",\n \"Secured\": true\n}");
  EXPECT_EQ(EncodeSettings("", true), "{\n \"Secured\": true\n}");
}

TEST_F(SettingsTest, SaveReplacesTheFileWith0644UnlessItWasNarrower) {
  TessClient c("http://platform:9000", true, HttpClient::NewPlain());
  ASSERT_TRUE(SaveSettings(c));
  struct stat st {};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Longer than the new text, so a save that wrote over the start without cutting the file would
  // leave a visible tail.
  WriteFile(SettingsPath(), "old content that is longer than the new one............");
  ::chmod(SettingsPath().c_str(), 0600);
  // The mode 0600 is narrower than 0644 and must survive the save, so a user's tightened
  // permissions are not widened again.
  ASSERT_TRUE(SaveSettings(c));
  EXPECT_EQ(ReadFile(SettingsPath()), "{\n \"Host\": \"http://platform:9000\",\n \"Secured\": true\n}");
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(SettingsPath().c_str(), 0666);
  // From 0666 the save must drop the write bits for group and others, which leaves 0644.
  ASSERT_TRUE(SaveSettings(c));
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto text = ReadSettingsFile();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, ReadFile(SettingsPath()));
}

// "host" and "SECURED" both reach their fields, and the array under an unknown key is skipped
// without an error.
TEST_F(SettingsTest, LoadsAnyLetterCaseAndIgnoresUnknownKeys) {
  WriteFile(SettingsPath(), R"({"host":"http://lower:1","SECURED":true,"Other":[1]})");
  auto c = GetClient();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ((*c)->Host, "http://lower:1");
  EXPECT_TRUE((*c)->Secured);
}

TEST_F(SettingsTest, LoadFailures) {
  struct Case {
    std::optional<std::string> file;  // nullopt: no file
    std::string error;                // "" : any error
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"{\"Host\":", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {R"({"Secured":true})", "No tess connection found. Use tess init <host> to connect"},
      {R"({"Host":"","Secured":false})", "No tess connection found. Use tess init <host> to connect"},
      {R"({"Host":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<none>"));
    // A failed GetClient leaves a record behind, and later calls hand it out as a success. Without
    // this reset, the second case would get that record instead of its own error.
    ResetTessClientForTesting();
    ::unlink(SettingsPath().c_str());
    if (c.file) WriteFile(SettingsPath(), *c.file);
    auto got = GetClient();
    ASSERT_FALSE(got);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().message, c.error);
    }
    // The record exists now, with no host, and is handed out without another error.
    auto again = GetClient();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->Host, "");
  }
}

TEST_F(SettingsTest, OneClientPerProcess) {
  auto a = NewTessClient("a");
  // The record already exists, so the name "b" has no effect and the first host stays.
  auto b = NewTessClient("b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->Host, "a");
  EXPECT_FALSE(b->Secured);
  EXPECT_FALSE(b->GetClient()->AddsAuthorization());

  Token t;
  t.AccessToken = "x";
  // On an existing record the token variant ignores the host but still switches the client to
  // secured access: the pointer and Host stay, Secured turns true, and the HTTP client now adds
  // authorization with the default timeout.
  auto c = NewTessClientWithOauth2Token("ignored", OAuth2Config{"http://a/gocli/token"}, t);
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->Host, "a");
  EXPECT_TRUE(c->Secured);
  EXPECT_TRUE(c->GetClient()->AddsAuthorization());
  EXPECT_EQ(c->GetClient()->Timeout(), DefaultTimeout());
  auto got = GetClient();  // no settings file needed once the client exists
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, a);

  // With the record gone, the same call creates a new one, and this time its host argument counts.
  ResetTessClientForTesting();
  auto fresh = NewTessClientWithOauth2Token("h2", OAuth2Config{"http://h2/gocli/token"}, t);
  EXPECT_EQ(fresh->Host, "h2");
  EXPECT_TRUE(fresh->Secured);
}

TEST(MultipartTest, Pieces) {
  auto b = NewBoundary();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 60u);
  EXPECT_EQ(b->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must differ, since a fixed boundary could turn up inside the content it is meant to
  // separate.
  EXPECT_NE(*b, *NewBoundary());
  // The quote and the backslash each get a backslash in front, so a name can stand inside a quoted
  // header parameter.
  EXPECT_EQ(EscapeQuotes(R"(a"b\c)"), R"(a\"b\\c)");
  // Trailing slashes are dropped before the last element is taken, so "dir/" gives "dir". The root
  // stays "/", and an empty path gives ".".
  const std::pair<const char*, const char*> names[] = {
      {"/a/b/c.csv", "c.csv"}, {"c.csv", "c.csv"}, {"dir/", "dir"}, {"/", "/"}, {"", "."}};
  for (const auto& [in, out] : names) EXPECT_EQ(BaseName(in), out) << in;
}

class UploadTest : public ::testing::Test {
 protected:
  // The default timeout is shared by the whole process and one test lowers it to 300 ms, so it is
  // put back to 20 seconds after each test.
  void TearDown() override { SetDefaultTimeout(std::chrono::seconds(20)); }

  ScopedEnv debug_{"DEBUG", std::nullopt};
  TempDir dir_;
  TestServer server_;
};

TEST_F(UploadTest, StreamsFileAndFieldsAsMultipart) {
  // Larger than any transfer buffer, with every byte value.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  // Holds a quote and a backslash, the two characters that must be escaped in the part header.
  const std::string name = R"(we"ird\name.bin)";
  WriteFile(dir_.File(name), data);
  server_.On("POST", "/model-manage/api/uploadFile/*",
             Reply::Json(R"({"id": "f-1", "size": 3145745, "tags": [ "a" ], "meta": null})"));

  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  c.GetClient()->SetTimeout(std::chrono::seconds(3));
  auto got = c.ExecuteMultiPartPost(dir_.File(name), "my file.csv",
                                    {{"group", "team a"}, {"path", "0b7f0c9e-43a6-4a57-9d9c-8cdd7b8c3a21"}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), 4u);
  // Members come back as JSON text, not as decoded values: a string keeps its quotes, and the
  // array sent as [ "a" ] has lost its inner spaces. The null member is counted among the four.
  EXPECT_EQ(got->at("id").text(), "\"f-1\"");
  EXPECT_EQ(got->at("tags").text(), "[\"a\"]");
  EXPECT_EQ(c.GetClient()->Timeout(), std::chrono::seconds(3));  // the client's own limit is kept

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& r = reqs[0];
  // The path is built from the second argument, with the space escaped and a slash at the end. The
  // local file's name appears only in the part header.
  EXPECT_EQ(r.target, "/model-manage/api/uploadFile/my%20file.csv/");
  // The body is sent in chunks, without its length being announced first.
  EXPECT_TRUE(r.chunked);
  auto type = r.Header("Content-Type").value_or("");
  ASSERT_THAT(type, StartsWith("multipart/form-data; boundary="));
  auto boundary = MultipartBoundary(type);
  ASSERT_TRUE(boundary);
  EXPECT_EQ(boundary->size(), 60u);
  auto parts = ParseMultipart(r.body, *boundary);
  ASSERT_TRUE(parts) << "not a well-formed multipart body";
  ASSERT_EQ(parts->size(), 3u);
  const auto& file = (*parts)[0];
  EXPECT_EQ(file.name, "file");
  // The parser undoes the escaping, so this is the name on disk, while the raw header below still
  // shows the backslashes.
  EXPECT_EQ(file.filename, name);
  ASSERT_EQ(file.headers.size(), 2u);
  EXPECT_EQ(file.headers[0].second, R"(form-data; name="file"; filename="we\"ird\\name.bin")");
  EXPECT_EQ(file.headers[1], (std::pair<std::string, std::string>("Content-Type", "application/octet-stream")));
  // Compared through a plain bool, because EXPECT_EQ would print about 3 MB of binary data on a
  // mismatch.
  EXPECT_TRUE(file.content == data) << "file bytes differ";
  // Gathered in a map because the order of the fields does not matter here; what the checks above
  // do fix is that the file part comes first.
  std::map<std::string, std::string> fields;
  for (size_t i = 1; i < parts->size(); ++i) fields[(*parts)[i].name] = (*parts)[i].content;
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"group", "team a"},
                                                        {"path", "0b7f0c9e-43a6-4a57-9d9c-8cdd7b8c3a21"}}));
}

TEST_F(UploadTest, NoTimeLimitWhileUploadingAndHomeExpansion) {
  SetDefaultTimeout(std::chrono::milliseconds(300));
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  // Makes "~/f.txt" resolve to the file written into the temporary directory.
  ScopedEnv home("HOME", dir_.path());
  WriteFile(dir_.File("f.txt"), "hello");
  // The answer takes 1200 ms, four times the client's limit of 300 ms, so the call can succeed
  // only if that limit is lifted for the upload. The check after it shows that the limit is in
  // force again.
  server_.On("POST", "/model-manage/api/uploadFile/f.txt/", Reply::Json("{}").Delay(std::chrono::milliseconds(1200)));
  auto got = c.ExecuteMultiPartPost("~/f.txt", "f.txt", {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(c.GetClient()->Timeout(), std::chrono::milliseconds(300));
  auto parts = ParseMultipart(server_.Requests()[0].body,
                              *MultipartBoundary(*server_.Requests()[0].Header("Content-Type")));
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].content, "hello");
  EXPECT_EQ((*parts)[0].filename, "f.txt");
}

// An empty body is an error whether the status is 204 or 200, as is JSON that is not an object. A
// 500 answer gives the status text, with the server's own text on the next line.
TEST_F(UploadTest, AnswerMustBeAnObject) {
  WriteFile(dir_.File("f"), "x");
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  struct Case {
    Reply reply;
    std::string error;  // "" : any error
  };
  const Case cases[] = {
      {Reply::Status(204), "unexpected end of JSON input"},
      {Reply::Status(200, ""), "unexpected end of JSON input"},
      {Reply::Json("[1]"), ""},
      {Reply::Json("{\"a\":"), ""},
      {Reply::Text("disk full", 500), "Unable to complete request: Internal server error\ndisk full"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply.body);
    // The cases share one path, so each registers its answer just before its own request.
    server_.Once("POST", "/model-manage/api/uploadFile/n/", k.reply);
    auto got = c.ExecuteMultiPartPost(dir_.File("f"), "n", {});
    ASSERT_FALSE(got);
    if (!k.error.empty()) {
      EXPECT_EQ(got.error().message, k.error);
    }
  }
}

TEST_F(UploadTest, ReadErrorMidwayEndsTheBodyWithoutClosingBoundary) {
  // The process's own memory is a regular file that opens but cannot be read from its
  // start: the body stops after the file part's head and the server's answer decides.
  server_.On("POST", "/model-manage/api/uploadFile/d/", Reply::Json(R"({"accepted":false})"));
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  auto got = c.ExecuteMultiPartPost("/proc/self/mem", "d", {{"group", "g"}});
  // The call succeeds even though the file could not be read, because the server accepted the
  // shortened body and its answer is what counts.
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->at("accepted").text(), "false");
  const auto r = server_.Requests().at(0);
  auto boundary = *MultipartBoundary(*r.Header("Content-Type"));
  // Without the closing boundary the body is not valid multipart, which is how a server can tell
  // that the upload was cut short.
  EXPECT_FALSE(ParseMultipart(r.body, boundary));
  EXPECT_THAT(r.body, StartsWith("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\""));
  EXPECT_EQ(r.body.find("--" + boundary + "--"), std::string::npos);
  // Fields are written after the file part, so none of them is reached once reading the file has
  // failed.
  EXPECT_EQ(r.body.find("name=\"group\""), std::string::npos);
}

// Fatal: the command ends on it as the logger's fatal call would (tests/cli/fatal_paths_test.cpp).
TEST_F(UploadTest, UnreadableFileIsFatal) {
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  const std::string missing = "/nonexistent-tess-dir/missing.bin";
  auto got = c.ExecuteMultiPartPost(missing, "x", {});
  ASSERT_FALSE(got);
  // The failure comes back as a value that carries the fatal flag and exit status 1. The process
  // is not ended inside the call, so the test can go on to check it.
  EXPECT_TRUE(got.error().fatal);
  EXPECT_EQ(got.error().exit_status, 1);
  EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");
  // The file is opened before anything is sent, so the server sees no request at all.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(UploadTest, WhatIsNotARegularFileIsFatalLikeAnUnopenableOne) {
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  const std::string fifo = dir_.File("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a test that hangs at this case points to a blocking open before the type check.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_.File("zero");
  // /dev/zero never reaches an end, so treating it as a file would upload without limit. The link
  // is followed to find the type, but the message names the path that was passed in.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "read " + fifo + ": not a regular file"},
      {zero, "read " + zero + ": not a regular file"},
      {dir_.path(), "read " + dir_.path() + ": is a directory"},
  };
  for (const auto& [path, message] : cases) {
    auto got = c.ExecuteMultiPartPost(path, "x", {});
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().fatal) << path;
    EXPECT_EQ(got.error().message, message);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(UploadTest, NoPartHeaderIsBuiltFromALineBreakOrNul) {
  TessClient c(server_.Url(), false, HttpClient::NewPlain());
  // CR and LF are tried together and alone, since either one must be refused.
  for (const char* name : {"a\r\nX-Injected: 1", "a\nX-Injected: 1", "a\rX-Injected: 1"}) {
    SCOPED_TRACE(name);
    // The file really exists, so the error must come from the check of its name and not from a
    // failed open.
    WriteFile(dir_.File(name), "x");
    auto got = c.ExecuteMultiPartPost(dir_.File(name), "n", {});
    ASSERT_FALSE(got);
    // The line break is shown escaped in the message. The prefix stops at the backslash because
    // the letter after it differs between the cases.
    EXPECT_THAT(got.error().message, StartsWith("multipart: the file name \"a\\"));
    EXPECT_THAT(got.error().message, ::testing::EndsWith("X-Injected: 1\" holds a line break or NUL, which cannot "
                                                         "stand in a part header"));
  }
  WriteFile(dir_.File("f"), "x");
  // The length 6 is given explicitly because the literal holds a NUL, at which a plain conversion
  // to std::string would stop after "gr".
  auto field = c.ExecuteMultiPartPost(dir_.File("f"), "n", {{std::string("gr\0oup", 6), "g"}});
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error().message,
            "multipart: the field name \"gr\\0oup\" holds a line break or NUL, which cannot stand in a part header");
  // All four refusals happen before a request goes out.
  EXPECT_EQ(server_.RequestCount(), 0u);
  // A field's value is part content, not a header: it may hold line breaks.
  server_.On("POST", "/model-manage/api/uploadFile/n/", Reply::Json("{}"));
  auto value = c.ExecuteMultiPartPost(dir_.File("f"), "n", {{"group", "a\r\nb"}});
  ASSERT_TRUE(value) << value.error().message;
}

}  // namespace
}  // namespace tess::clients
