// `model ls` benchmark helper, one executable with two roles:
//   serve PORT_FILE PAGES    a platform on 127.0.0.1 holding PAGES pages of 1000 stored models
//                            (then an empty page), the model count and the health check;
//                            writes "<port> <bytes of one page>" to PORT_FILE and runs until
//                            SIGTERM/SIGINT
//   measure -- CMD ARGS      runs CMD with its output sent to /dev/null, then prints
//                            "<wall seconds> <peak RSS KiB> <status>"
#include <fcntl.h>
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

#include "../stored_model_page.h"
#include "support/test_server.h"

namespace {

using tess::testsupport::RecordedRequest;
using tess::testsupport::Reply;

int Serve(const char* port_file, int pages) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server's threads start

  std::vector<std::string> bodies;
  for (int i = 0; i < pages; ++i) bodies.push_back(tess::benchdata::StoredModelPage(1000, 512, 1000 + i));
  const std::string empty = R"({"_embedded":{"storedModels":[]},"page":{"size":1000,"totalElements":0}})";

  tess::testsupport::TestServer::Options o;
  o.max_recorded_body = 0;
  tess::testsupport::TestServer server(o);
  server.On("GET", "/model-manage/actuator/health", Reply::Json(R"({"status":"UP"})"));
  server.On("GET", "/model-manage/api/storedModels/search/countByIdNotNull", Reply::Json(std::to_string(pages * 1000)));
  server.On("GET", "/model-manage/api/storedModels", [&](const RecordedRequest& r) {
    // "page=N&size=1000&sort=modelMetaData.name"
    int page = -1;
    if (r.query.starts_with("page=")) page = std::atoi(r.query.c_str() + 5);
    if (page >= 0 && page < pages) return Reply::Json(bodies[page]);
    return Reply::Json(empty);
  });
  {
    std::ofstream f(port_file);
    f << server.Port() << " " << (bodies.empty() ? 0 : bodies.front().size()) << "\n";
  }
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

int Measure(char** argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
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
  if (mode == "serve" && argc == 4) return Serve(argv[2], std::atoi(argv[3]));
  if (mode == "measure" && argc > 3 && std::strcmp(argv[2], "--") == 0) return Measure(argv + 3);
  std::cerr << "usage: tess_modells_bench serve PORT_FILE PAGES | measure -- CMD [ARGS...]\n";
  return 2;
}
