// tess-emulator's own promises, through the real binary: HTTP and OAuth2 details, HAL
// paging, strict writes, the store (refused files left untouched, JSON import, kill -9), the
// job clock pushing log lines, the close frame on stop, and the controls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "e2e/emulator_process.h"
#include "emulator/loopback.h"
#include "json/reader.h"
#include "support/process.h"
#include "support/wait.h"

namespace tess::e2e {
namespace {

using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteFile;


// Reads more bytes into buf; false on timeout or end of stream.
bool ReadMore(int fd, std::string& buf, int ms) {
  // poll bounds the wait, so the recv below does not hang on a silent server. Timeout (0) and poll
  // error (-1) give false, and so does a recv of 0, the orderly end of the stream. Bytes are
  // appended, which lets callers search buf across several reads.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char chunk[65536];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

// status stays 0 when the connection failed or no complete head arrived, so a comparison with a
// real HTTP status then fails by itself.
struct RawAnswer {
  int status = 0;
  std::string head, body;
  // name has to be passed in lower case, since the head is lowered and the name is not. The
  // leading CRLF ties the match to the start of a header line: "length" does not match inside
  // "content-length".
  bool HasHeader(const std::string& name) const {
    std::string lower;
    for (char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.find("\r\n" + name + ":") != std::string::npos;
  }
};

// Sends one request as written and reads until the server closes (requests say
// "Connection: close").
RawAnswer Raw(const std::string& url, const std::string& request) {
  RawAnswer a;
  int fd = ConnectTo(url);
  if (fd < 0) return a;
  // Without MSG_NOSIGNAL a server that closes early could end the whole test process with SIGPIPE.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  // The 5000 ms apply to each wait, not to the whole answer. A request without "Connection: close"
  // would still work, but the loop would then end by timeout instead of at the end of the stream.
  while (ReadMore(fd, in, 5000)) {
  }
  close(fd);
  size_t end = in.find("\r\n\r\n");
  // "HTTP/1.1 " is 9 characters, so the status digits sit at offsets 9 to 11 and 12 bytes are the
  // least that can hold them.
  if (in.size() < 12 || end == std::string::npos) return a;
  a.status = std::atoi(in.c_str() + 9);
  // The CRLF of the last header line is kept and the blank line dropped; the body starts after all
  // four bytes of the separator.
  a.head = in.substr(0, end + 2);
  a.body = in.substr(end + 4);
  return a;
}

// Walks the objects along a dotted path: for "page.totalPages" it finds "page", moves start to 5,
// then finds "totalPages" and stops. Strings come back without quotes and other values as compact
// JSON, so a number reads "5" and an empty array "[]". Unreadable JSON and a missing member both
// give "", the same as an empty string value.
std::string Member(const std::string& body, const std::string& dotted) {
  auto doc = json::Document::Parse(body);
  if (!doc) return "";
  std::optional<json::Node> n = (*doc)->root();
  size_t start = 0;
  while (n && start <= dotted.size()) {
    size_t dot = dotted.find('.', start);
    // A step that finds nothing leaves n empty, and the loop condition stops before the next Find
    // would use it.
    n = n->Find(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!n) return "";
  if (n->IsString()) return std::string(n->Str());
  return n->Compact();
}

// The name is spliced into the JSON without escaping, so it must not contain quotes or
// backslashes. A refusal and a transport failure both return "", which callers treat as "not
// created".
std::string NewModel(const std::string& platform, const std::string& name) {
  auto a = Http("POST", platform + "/model-manage/api/storedModels",
                R"({"modelMetaData":{"name":")" + name + R"(","type":"PYTHON3"},"modelAssets":null})");
  return a.status == 201 ? Member(a.body, "id") : "";
}

TEST(EmulatorHttp, AnswersFollowHttpAndTheWritesAreStrict) {
  EmulatorProcess emu({});
  ASSERT_TRUE(emu.ok()) << emu.output();
  std::string id = NewModel(emu.platform(), "kept-name");
  ASSERT_FALSE(id.empty());
  std::string models = "/model-manage/api/storedModels";
  // Header names in must_have and must_not_have are lower case, as HasHeader needs.
  struct Case {
    std::string request;
    int status;
    std::vector<std::string> must_have, must_not_have;
    bool empty_body;
  };
  // Holds the last header line and the blank line that ends the head, so it has to come last in
  // each request.
  std::string close = "Connection: close\r\n\r\n";
  // The requests are written byte by byte to control what is left out: the one without Host must
  // get 400, as HTTP/1.1 demands that header. A HEAD answer keeps its Content-Length but sends no
  // body, a 204 has neither length nor type, and a 405 has to name the allowed methods.
  std::vector<Case> cases = {
      {"HEAD " + models + " HTTP/1.1\r\nHost: x\r\n" + close, 200, {"content-length"}, {}, true},
      {"HEAD /model-manage/actuator/health HTTP/1.1\r\nHost: x\r\n" + close, 200, {"content-length"}, {}, true},
      {"POST /emulator/reset HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n" + close,
       204,
       {},
       {"content-length", "content-type"},
       true},
      {"GET /model-manage/actuator/health HTTP/1.1\r\n" + close, 400, {}, {}, false},
      {"DELETE " + models + " HTTP/1.1\r\nHost: x\r\n" + close, 405, {"allow"}, {}, false},
  };
  // The cases share one emulator and run in table order, with a new connection for each. The reset
  // in the third case removes the model created above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    auto a = Raw(emu.platform(), c.request);
    EXPECT_EQ(a.status, c.status) << a.head << a.body;
    for (auto& h : c.must_have) EXPECT_TRUE(a.HasHeader(h)) << h << "\n" << a.head;
    for (auto& h : c.must_not_have) EXPECT_FALSE(a.HasHeader(h)) << h << "\n" << a.head;
    if (c.empty_body) {
      EXPECT_EQ(a.body, "");
    }
  }

  // The reset above emptied the catalogue; a replacement is checked as a creation is.
  id = NewModel(emu.platform(), "kept-name");
  // The bodies fail in different ways: metadata that is not an object, no metadata, an empty name,
  // and assets of the wrong type although the name is valid.
  for (std::string bad : {R"({"modelMetaData":"oops"})", "{}", R"({"modelMetaData":{"name":""}})",
                          R"({"modelMetaData":{"name":"x"},"modelAssets":"no"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Http("PUT", emu.platform() + models + "/" + id, bad).status, 400);
  }
  // Read back after the four refusals: a PUT that stored part of its body before failing would
  // show here as a changed name.
  EXPECT_EQ(Member(Http("GET", emu.platform() + models + "/" + id).body, "modelMetaData.name"), "kept-name");
  EXPECT_EQ(Http("PUT", emu.platform() + models + "/" + id, R"({"modelMetaData":{"name":"renamed"}})").status, 200);
  EXPECT_EQ(Member(Http("GET", emu.platform() + models + "/" + id).body, "modelMetaData.name"), "renamed");
}

TEST(EmulatorHttp, PagesCarryLinksAndAPagePastTheEndIsEmpty) {
  EmulatorProcess emu({});
  ASSERT_TRUE(emu.ok()) << emu.output();
  // Created out of alphabetical order, so that the order of creation cannot pass for the requested
  // sort.
  for (const char* name : {"c", "a", "e", "b", "d"}) ASSERT_FALSE(NewModel(emu.platform(), name).empty());
  std::string list = emu.platform() + "/model-manage/api/storedModels?sort=modelMetaData.name&size=2";
  // Following "next" from the first page visits every model once, in order.
  std::string names, href = "/model-manage/api/storedModels?sort=modelMetaData.name&size=2&page=0";
  // Three rounds are expected: "ab", "cd", "e". The last page has no next link, Member returns ""
  // and the loop ends; the limit of 10 stops a chain of links that runs in a circle.
  for (int i = 0; i < 10 && !href.empty(); ++i) {
    // The href is appended to the platform's address, so the links have to be paths starting with
    // a slash, not full URLs.
    auto page = Http("GET", emu.platform() + href);
    ASSERT_EQ(page.status, 200) << page.body;
    auto doc = json::Document::Parse(page.body);
    for (auto m : (*doc)->root().Find("_embedded")->Find("storedModels")->Elements())
      names += std::string(m.Find("modelMetaData")->Find("name")->Str());
    href = Member(page.body, "_links.next.href");
  }
  EXPECT_EQ(names, "abcde");
  auto first = Http("GET", list + "&page=0");
  EXPECT_EQ(Member(first.body, "_links.prev.href"), "");
  // Pages count from 0: five models at two per page make three pages, and the last is page=2.
  EXPECT_NE(Member(first.body, "_links.last.href").find("page=2"), std::string::npos) << first.body;
  EXPECT_EQ(Member(first.body, "page.totalElements"), "5");
  EXPECT_EQ(Member(first.body, "page.totalPages"), "3");
  // Page 7 is well beyond the last one. The answer stays 200 with an empty array, repeats the
  // number asked for and offers no next link, so a client following links stops.
  auto past = Http("GET", list + "&page=7");
  EXPECT_EQ(past.status, 200);
  EXPECT_EQ(Member(past.body, "_embedded.storedModels"), "[]");
  EXPECT_EQ(Member(past.body, "page.number"), "7");
  EXPECT_EQ(Member(past.body, "_links.next.href"), "");
}

TEST(EmulatorHttp, OAuth2ErrorsNameTheirCause) {
  // --secured needs at least one --user; the emulator refuses to start otherwise.
  EmulatorProcess emu({"--secured", "--user", "alice:secret"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  struct Case {
    std::string body, error;
    long status;
  };
  // An absent or empty parameter is invalid_request, while a complete request with a wrong
  // password or unknown refresh token is invalid_grant. The empty body has no grant_type at all,
  // which counts as a missing parameter and not as an unsupported grant.
  std::vector<Case> cases = {
      {"grant_type=password&username=alice", "invalid_request", 400},
      {"grant_type=password&username=alice&password=", "invalid_request", 400},
      {"grant_type=password&username=alice&password=wrong", "invalid_grant", 400},
      {"grant_type=refresh_token", "invalid_request", 400},
      {"grant_type=refresh_token&refresh_token=nope", "invalid_grant", 400},
      {"grant_type=client_credentials", "unsupported_grant_type", 400},
      {"", "invalid_request", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = Http("POST", emu.platform() + "/gocli/token", c.body, form);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(Member(a.body, "error"), c.error) << a.body;
  }
}

TEST(EmulatorStore, RefusesFilesItCannotReadAndLeavesThemUntouched) {
  TempDir dir;
  // The length 16 is given because the literal contains a zero byte, where a plain conversion from
  // a C string would stop. 15 characters plus that zero form the SQLite header; the 2000 filler
  // bytes after it make no database.
  std::string sqlite_garbage = std::string("SQLite format 3\0", 16) + std::string(2000, '\x5a');
  struct Case {
    std::string name, content, message;
  };
  std::vector<Case> cases = {
      {"text", "hello, not a state\n", "not a tess-emulator state file"},
      {"json", "{\"format\":\"tess-emulator-state\",", "is damaged"},
      {"foreign-json", "{\"format\":\"other\",\"version\":1}", "is damaged"},
      {"sqlite", sqlite_garbage, "state file"},
  };
  // Each refusal is checked in three ways: exit status 1, a message fitting the kind of file, and
  // content equal byte for byte to what was written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.File(c.name);
    ASSERT_TRUE(WriteFile(file, c.content));
    auto r = RunEmulatorToExit({"--port", "0", "--runtime-port", "0", "--data", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(file), c.content);
  }
  // The parent directories do not exist either. The start has to fail without creating them, which
  // the check on "no" confirms.
  auto missing = RunEmulatorToExit({"--port", "0", "--runtime-port", "0", "--data", dir.File("no/such/dir/state.db")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));

  // An empty file (mktemp) is a new, empty store.
  std::string empty = dir.File("empty.db");
  ASSERT_TRUE(WriteFile(empty, ""));
  {
    // The inner block ends this emulator before the next one opens the same file. The model is
    // created here so that the second start can show the formerly empty file was really used as
    // the store.
    EmulatorProcess emu({"--data", empty});
    ASSERT_TRUE(emu.ok()) << emu.output();
    EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/api/storedModels/search/countByIdNotNull").body, "0");
    EXPECT_FALSE(NewModel(emu.platform(), "in-empty").empty());
  }
  EmulatorProcess again({"--data", empty});
  ASSERT_TRUE(again.ok()) << again.output();
  EXPECT_EQ(Http("GET", again.platform() + "/model-manage/api/storedModels/search/countByIdNotNull").body, "1");
}

TEST(EmulatorStore, ImportsAnOlderJsonStateFileOnce) {
  TempDir dir;
  std::string file = dir.File("state.json");
  std::string json =
      R"({"format":"tess-emulator-state","version":1,"storedModels":[{"id":"6f1c0c7e-1111-4222-8333-444455556666",)"
      R"("modelMetaData":{"name":"from-json","type":"PYTHON3"},"createdDate":"2026-01-01T00:00:00.000Z"}],)"
      R"("deployableModels":[],"deployedModels":[],"engines":[],"jobs":[],"bucket":{"s3://b/f.csv":"YSxiCg=="}})";
  ASSERT_TRUE(WriteFile(file, json));
  // The first run finds JSON at this path and the second finds what the first left there. The same
  // reads have to succeed both times, so an import that lost data or ran wrongly again would show.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EmulatorProcess emu({"--data", file});
    ASSERT_TRUE(emu.ok()) << emu.output();
    auto got = Http("GET", emu.platform() + "/model-manage/api/storedModels/6f1c0c7e-1111-4222-8333-444455556666");
    EXPECT_EQ(Member(got.body, "modelMetaData.name"), "from-json") << got.body;
    // The object's text in the JSON differs from what the endpoint returns, so this covers the
    // conversion of bucket contents as well.
    EXPECT_EQ(Http("GET", emu.platform() + "/emulator/bucket?url=s3://b/f.csv").body, "a,b\n");
    // Stopped explicitly to check the exit status; the process is gone before the next round
    // starts on the same file.
    EXPECT_EQ(emu.Stop(), 0);
  }
  // The original is moved to the full name plus ".json", here state.json.json, because the
  // database takes over the path given with --data.
  EXPECT_EQ(ReadAll(file + ".json"), json) << "the JSON file is kept as it was";
  // rfind with position 0 matches at the very start or not at all, so it serves as a prefix test.
  EXPECT_EQ(ReadAll(file).rfind("SQLite format 3", 0), 0u);
}

TEST(EmulatorStore, KillNineUnderWritesLosesNoAcknowledgedWrite) {
  TempDir dir;
  std::string file = dir.File("state.db");
  // Holds ids whose 201 reached the client. A write cut off by the kill may or may not be in the
  // file, and nothing is claimed about it.
  std::vector<std::string> acked;
  {
    EmulatorProcess emu({"--data", file});
    ASSERT_TRUE(emu.ok()) << emu.output();
    // mu guards acked, which four writers append to while the main thread reads its size.
    std::mutex mu;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // Four writers with up to 2000 models each can make 8000, far more than the 200 waited for, so
    // writes are still under way when the kill comes.
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < 2000 && !stop; ++i) {
          std::string id = NewModel(emu.platform(), "w" + std::to_string(w) + "-" + std::to_string(i));
          // After the kill the requests fail and give an empty id; the writers then run through
          // this line until stop is set.
          if (id.empty()) continue;
          std::lock_guard lock(mu);
          acked.push_back(id);
        }
      });
    // Killed while the writers are busy, once a good number of writes were acknowledged.
    testsupport::WaitUntil(
        [&] {
          std::lock_guard lock(mu);
          // The lock is needed here too, as the writers may be growing the vector at this moment.
          return acked.size() >= 200;
        },
        std::chrono::seconds(10));
    // The kill has to come before stop is set. In the other order the writers could finish first,
    // and the emulator would be killed while idle.
    emu.Kill();
    stop = true;
    // The threads hold references to mu, stop and emu, so they must end before this block does.
    // After the joins acked can be read without the lock.
    for (auto& t : writers) t.join();
  }
  // The wait above may run out on a slow machine with fewer than 200 writes. This smaller bound
  // still rules out a pass with next to nothing to check.
  ASSERT_GT(acked.size(), 10u);
  // A new process on the same file has to recover from whatever the killed one left on disk.
  EmulatorProcess emu({"--data", file});
  ASSERT_TRUE(emu.ok()) << emu.output();
  size_t missing = 0;
  for (auto& id : acked)
    if (Http("GET", emu.platform() + "/model-manage/api/storedModels/" + id).status != 200) ++missing;
  EXPECT_EQ(missing, 0u) << "of " << acked.size() << " acknowledged";
}

// A WebSocket client just good enough for the log socket: the handshake, then frames.
class LogSocket {
 public:
  // When the connection or handshake fails, head_ stays empty and the caller's check for "HTTP/1.1
  // 101" reports it. The constructor itself raises nothing.
  explicit LogSocket(const std::string& url) : fd_(ConnectTo(url)) {
    std::string req =
        "GET /messages/topic/log HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    while (buf_.find("\r\n\r\n") == std::string::npos && ReadMore(fd_, buf_, 5000)) {
    }
    size_t end = buf_.find("\r\n\r\n");
    if (end != std::string::npos) {
      head_ = buf_.substr(0, end);
      // Only the head is removed. The server may send frames right behind it, and those bytes can
      // already be in buf_, where Next expects them.
      buf_.erase(0, end + 4);
    }
  }
  ~LogSocket() { close(fd_); }
  // Whether the server has closed the connection (end of stream within the time).
  bool Closed(int ms) {
    // Meant for use after Next has taken the frames: this reads straight from the socket, so a
    // waiting byte is consumed and the answer is false. Bytes still in buf_ are not looked at.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }
  const std::string& head() const { return head_; }
  // The next frame's opcode and payload; opcode -1 when none came in time.
  std::pair<int, std::string> Next(int ms) {
    // One deadline for the whole call, so a frame that trickles in piece by piece cannot stretch
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      if (buf_.size() >= 2) {
        // The second byte holds the mask bit and seven bits of length. The value 126 means that
        // the real length follows in two bytes, high byte first: 0x7e 0x01 0x00 gives 256, and the
        // payload starts at offset 4.
        size_t len = static_cast<unsigned char>(buf_[1]) & 0x7f, at = 2;
        if (len == 126 && buf_.size() >= 4)
          len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]), at = 4;
        // With the marker 126 but fewer than four bytes read, at is still 2 and the loop reads on.
        // Once at is 4, len is the real length and may well be 126 or more.
        if (len < 126 || at == 4) {
          if (buf_.size() >= at + len) {
            // The low four bits are the opcode: 1 is text, 8 is close. The final-fragment bit
            // above them is dropped.
            int op = buf_[0] & 0x0f;
            std::string payload = buf_.substr(at, len);
            // Removes just this frame, so the next one starts at offset 0. For 0x81 0x02 'h' 'i'
            // that is four bytes, and the call returns 1 and "hi".
            buf_.erase(0, at + len);
            return {op, payload};
          }
        }
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      // Reached after the buffer has been examined, so a frame already received is returned even
      // when no time is left.
      if (left <= 0 || !ReadMore(fd_, buf_, left)) return {-1, ""};
    }
  }

 private:
  int fd_;
  std::string buf_, head_;
};

TEST(EmulatorClock, RuntimeLogLinesArriveWithoutARequestAndStopSendsGoingAway) {
  EmulatorProcess emu({"--job-seconds", "1"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  // Connected before the job exists, so its lines have to arrive as they are produced.
  LogSocket ws(emu.runtime());
  ASSERT_EQ(ws.head().rfind("HTTP/1.1 101", 0), 0u) << ws.head();
  EXPECT_NE(ws.head().find("Server: tess-emulator"), std::string::npos) << ws.head();
  EXPECT_EQ(ws.head().find("Beast"), std::string::npos) << ws.head();
  std::string job = R"({"jobType":"MODEL_BATCH_JOB","inputData":[{"assetType":"FILE","name":"in.jsonl",)"
                    R"("fileContentString":"{\"v\":1}\n"}],"outputData":[{"assetType":"FILE","name":"out.jsonl"}]})";
  auto created = Http("POST", emu.runtime() + "/api/modelBatchJobs/6f1c0c7e-1111-4222-8333-444455556666", job);
  ASSERT_EQ(created.status, 201) << created.body;
  // No further request: the clock alone moves the job, and its lines are pushed.
  std::string seen;
  // Four seconds for a job of one second leave room for a slow machine without letting a missing
  // line hang the test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (seen.find("completed") == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto [op, text] = ws.Next(500);
    // A timeout comes back as -1 and just leads to another round; text frames are collected, one
    // per line.
    if (op == 1) seen += text + "\n";
  }
  EXPECT_NE(seen.find("is running"), std::string::npos) << seen;
  EXPECT_NE(seen.find("completed"), std::string::npos) << seen;

  // Signalled directly because Stop() returns once the process has ended, and the closing
  // handshake is to be read while the emulator goes down.
  kill(emu.pid(), SIGTERM);
  std::pair<int, std::string> frame;
  do frame = ws.Next(3000);
  while (frame.first == 1);
  ASSERT_EQ(frame.first, 8) << "a close frame";
  ASSERT_GE(frame.second.size(), 2u);
  // A close frame's payload starts with its code, high byte first: 0x03 0xe9 is 1001, "going
  // away". The casts matter because 0xe9 is negative where char is signed.
  EXPECT_EQ((static_cast<unsigned char>(frame.second[0]) << 8) | static_cast<unsigned char>(frame.second[1]), 1001);
  EXPECT_EQ(emu.Stop(), 0);
}

TEST(EmulatorControls, FaultsClockAndStateAnswerAtRunTime) {
  // An hour per job means that no job finishes by itself during the test; changes of state come
  // from the controls.
  EmulatorProcess emu({"--job-seconds", "3600"});
  ASSERT_TRUE(emu.ok()) << emu.output();
  std::string count = emu.platform() + "/model-manage/api/storedModels/search/countByIdNotNull";
  auto set = Http("PUT", emu.platform() + "/emulator/faults",
                  R"({"failNext":2,"kind":"500","path":"/model-manage/api/*"})");
  ASSERT_EQ(set.status, 200) << set.body;
  // This request must not use up one of the two failures. If it did, the second count below would
  // already answer 200.
  EXPECT_EQ(Http("GET", emu.platform() + "/model-manage/actuator/health").status, 200) << "outside the path";
  EXPECT_EQ(Http("GET", count).status, 500);
  EXPECT_EQ(Http("GET", count).status, 500);
  EXPECT_EQ(Http("GET", count).status, 200);
  EXPECT_EQ(Http("PUT", emu.platform() + "/emulator/faults", R"({"kind":"teapot"})").status, 400);
  // Rate 1 hits every request the fault applies to, and "drop" ends the connection without an
  // answer, which Http reports as status 0.
  ASSERT_EQ(Http("PUT", emu.platform() + "/emulator/faults", R"({"rate":1,"kind":"drop"})").status, 200);
  EXPECT_EQ(Http("GET", count).status, 0) << "the connection is dropped";
  // The control endpoint answers although the rate is still 1; otherwise the fault could not be
  // switched off again.
  EXPECT_EQ(Http("DELETE", emu.platform() + "/emulator/faults").status, 204);
  EXPECT_EQ(Http("GET", count).status, 200);

  // A job of an hour completes when the clock is moved on; another is forced to ERROR.
  std::string api = emu.platform() + "/model-manage/api";
  std::string job = R"({"jobType":"MODEL_BATCH_JOB","inputData":[{"assetType":"FILE","name":"in.jsonl",)"
                    R"("fileContentString":"{\"v\":1}\n"}],"outputData":[{"assetType":"FILE","name":"out.jsonl"}]})";
  std::string a = Member(Http("POST", api + "/jobs", job).body, "id");
  std::string b = Member(Http("POST", api + "/jobs", job).body, "id");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(Http("POST", emu.platform() + "/emulator/jobs/" + b + "/error", "").status, 204);
  EXPECT_EQ(Member(Http("GET", api + "/jobs/" + b).body, "jobStatus"), "ERROR");
  // Forcing b to ERROR must leave a alone, and the real time passed so far is far short of its
  // hour.
  EXPECT_EQ(Member(Http("GET", api + "/jobs/" + a).body, "jobStatus"), "CREATED");
  // Exactly the length of a job, so a is due at once. The run time checked below follows the
  // simulated clock: 3600 seconds are 3600000 ms.
  EXPECT_EQ(Http("POST", emu.platform() + "/emulator/clock", R"({"advanceSeconds":3600})").status, 200);
  auto done = Http("GET", api + "/jobs/" + a).body;
  EXPECT_EQ(Member(done, "jobStatus"), "COMPLETE") << done;
  EXPECT_EQ(Member(done, "jobRunTime"), "3600000") << "the simulated run time";

  // Export, reset, import: the same catalogue again.
  ASSERT_FALSE(NewModel(emu.platform(), "exported").empty());
  auto state = Http("GET", emu.platform() + "/emulator/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(Http("POST", emu.platform() + "/emulator/reset").status, 204);
  EXPECT_EQ(Http("GET", count).body, "0");
  // The refused import comes while the catalogue is empty; the export is then sent back unchanged
  // and brings back its one model.
  EXPECT_EQ(Http("PUT", emu.platform() + "/emulator/state", "{\"format\":\"x\"}").status, 400);
  EXPECT_EQ(Http("PUT", emu.platform() + "/emulator/state", state.body).status, 204);
  EXPECT_EQ(Http("GET", count).body, "1");
}

TEST(EmulatorControls, LogSocketsDropAfterTheSetNumberOfMessages) {
  EmulatorProcess emu({});
  ASSERT_TRUE(emu.ok()) << emu.output();
  // Set before the socket is opened, so the limit is in force from the first message.
  ASSERT_EQ(Http("PUT", emu.platform() + "/emulator/logsockets", R"({"afterMessages":2})").status, 200);
  LogSocket ws(emu.runtime());
  ASSERT_EQ(ws.head().rfind("HTTP/1.1 101", 0), 0u) << ws.head();
  // Four resets give more log lines than the limit of two, so the drop must come before they have
  // all been delivered.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Http("POST", emu.runtime() + "/2/engine/reset").status, 204);
  int lines = 0;
  std::pair<int, std::string> frame;
  while ((frame = ws.Next(2000)).first == 1) ++lines;
  EXPECT_EQ(lines, 2);
  // Next returns -1 at the end of the stream as well as on a timeout. A close frame would have
  // been 8, and Closed below tells the end of the stream from mere silence.
  EXPECT_EQ(frame.first, -1) << "no close frame";
  EXPECT_TRUE(ws.Closed(1000)) << "the connection is dropped";
}

TEST(EmulatorControls, AnswerOnlyOnLoopback) {
  struct Case {
    const char* address;
    bool loopback;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.9.8.7", true},
                                         {"::1", true},
                                         {"::ffff:127.0.0.1", true},
                                         {"10.0.0.1", false},
                                         {"192.168.1.20", false},
                                         {"::ffff:10.0.0.1", false},
                                         {"fe80::1", false},
                                         {"128.0.0.1", false},
                                         {"", false},
                                         {"localhost", false}}) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(emulator::IsLoopback(c.address), c.loopback);
  }
}

}  // namespace
}  // namespace tess::e2e
