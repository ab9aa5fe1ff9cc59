// Helper of the listing benchmarks, one executable with these roles:
//   serve PORT_FILE PAGES    a platform on 127.0.0.1 holding PAGES pages of 1000 stored models
//                            (then an empty page), the model count and the health check;
//                            writes "<port> <bytes of one page>" to PORT_FILE and runs until
//                            SIGTERM/SIGINT
//   write DIR PAGES          the same answers as files for a static server: DIR/models/page-N.json,
//                            DIR/models/empty.json, the count and the health check under their
//                            paths; prints the bytes of one page
//   validate RUNS FILE...    simdjson's DOM parser over each file's bytes, already in memory,
//                            RUNS times; prints the sum over the files of each one's best, in ms
//   measure -- CMD ARGS      runs CMD with its output sent to /dev/null, then prints
//                            "<wall seconds> <peak RSS KiB> <status> <CPU seconds, user + system>"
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

#include <simdjson.h>

#include <filesystem>
#include <limits>

#include "../stored_model_page.h"
#include "support/test_server.h"

namespace {

using tess::testsupport::RecordedRequest;
using tess::testsupport::Reply;

const std::string kEmptyPage = R"({"_embedded":{"storedModels":[]},"page":{"size":1000,"totalElements":0}})";

int Serve(const char* port_file, int pages) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server's threads start

  std::vector<std::string> bodies;
  for (int i = 0; i < pages; ++i) bodies.push_back(tess::benchdata::StoredModelPage(1000, 512, 1000 + i));
  const std::string& empty = kEmptyPage;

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

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f.flush());
}

int Write(const char* dir, int pages) {
  const std::filesystem::path root(dir);
  size_t page_bytes = 0;
  bool ok = true;
  for (int i = 0; i < pages; ++i) {
    const std::string body = tess::benchdata::StoredModelPage(1000, 512, 1000 + i);
    if (i == 0) page_bytes = body.size();
    ok = ok && WriteFile(root / "models" / ("page-" + std::to_string(i) + ".json"), body);
  }
  ok = ok && WriteFile(root / "models" / "empty.json", kEmptyPage);
  ok = ok && WriteFile(root / "model-manage/api/storedModels/search/countByIdNotNull", std::to_string(pages * 1000));
  ok = ok && WriteFile(root / "model-manage/actuator/health", R"({"status":"UP"})");
  if (!ok) {
    std::perror("write");
    return 1;
  }
  std::printf("%zu\n", page_bytes);
  return 0;
}

int Validate(int runs, int n, char** files) {
  simdjson::dom::parser parser;
  double total = 0;
  for (int i = 0; i < n; ++i) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(files[i]).get(text)) {
      std::fprintf(stderr, "validate: cannot read %s\n", files[i]);
      return 1;
    }
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      simdjson::dom::element root;
      if (parser.parse(text).get(root)) {
        std::fprintf(stderr, "validate: simdjson refused %s\n", files[i]);
        return 1;
      }
      best = std::min(best,
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    total += best;
  }
  std::printf("%.3f\n", total);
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
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::printf("%.4f %ld %d %.4f\n", secs, ru.ru_maxrss, code, seconds(ru.ru_utime) + seconds(ru.ru_stime));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return Serve(argv[2], std::atoi(argv[3]));
  if (mode == "write" && argc == 4) return Write(argv[2], std::atoi(argv[3]));
  if (mode == "validate" && argc > 3) return Validate(std::atoi(argv[2]), argc - 3, argv + 3);
  if (mode == "measure" && argc > 3 && std::strcmp(argv[2], "--") == 0) return Measure(argv + 3);
  std::cerr << "usage: tess_modells_bench serve PORT_FILE PAGES | write DIR PAGES | validate RUNS FILE... | "
               "measure -- CMD [ARGS...]\n";
  return 2;
}
