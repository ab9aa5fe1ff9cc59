// Upload benchmark helper, one executable with three roles:
//   serve PORT_FILE        a sink on 127.0.0.1 that reads uploads to the end and answers
//                          {"id":"bench","size":N}; writes its port to PORT_FILE and runs
//                          until SIGTERM/SIGINT
//   upload URL FILE        one ExecuteMultiPartPost of FILE to URL, as `tess` does it
//   measure -- CMD ARGS    runs CMD, then prints "<wall seconds> <peak RSS KiB> <status>"
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sdk/clients/tess_client.h"
#include "support/test_server.h"

namespace {

int Serve(const char* port_file) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server's threads start

  tess::testsupport::TestServer::Options o;
  o.max_recorded_body = 0;  // drain, do not keep
  tess::testsupport::TestServer server(o);
  server.On("POST", "*", [](const tess::testsupport::RecordedRequest& r) {
    return tess::testsupport::Reply::Json(R"({"id":"bench","size":)" + std::to_string(r.body_size) + "}");
  });
  {
    std::ofstream f(port_file);
    f << server.Port() << "\n";
  }
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

int Upload(const std::string& url, const std::string& file) {
  auto client = tess::clients::NewTessClient(url);
  auto answer = client->ExecuteMultiPartPost(file, "bench.bin", {{"group", "bench"}});
  if (!answer) {
    std::cerr << answer.error().message << "\n";
    return 1;
  }
  auto size = answer->find("size");
  std::cerr << "uploaded, server counted " << (size == answer->end() ? "?" : size->second.text()) << " bytes\n";
  return 0;
}

int Measure(char** argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[0], argv);
    std::perror("exec");
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) return 1;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::printf("%.3f %ld %d\n", secs, ru.ru_maxrss, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  if (mode == "upload" && argc == 4) return Upload(argv[2], argv[3]);
  if (mode == "measure" && argc > 3 && std::strcmp(argv[2], "--") == 0) return Measure(argv + 3);
  std::cerr << "usage: tess_upload_bench serve PORT_FILE | upload URL FILE | measure -- CMD [ARGS...]\n";
  return 2;
}
