// Load test of tess-emulator: starts it on free loopback ports, opens N concurrent keep-alive
// connections and sends a mix of platform reads on each for a fixed time, then reports
// requests per second, latency percentiles, failures and the emulator's peak memory.
//
// Usage: tess_load_bench EMULATOR_BINARY [CONNECTIONS=500] [SECONDS=10]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One keep-alive connection with at most one request under way. Its position in the vector is also
// its epoll tag, so entries must not move while the loop runs. An fd of -1 marks a connection that
// never opened or has been dropped, and both the sending loop and the final count pass over it.
struct Conn {
  int fd = -1;
  std::string out;
  size_t sent = 0;
  std::string in;
  Clock::time_point started;
  // Running request number that picks the path. It starts at the connection's index, so the first
  // round is already spread over the four paths.
  int next = 0;
  bool waiting = false;
};

// The path rotates with n % 4, and n must not be negative. Connection 5 starts at n = 5, which is
// path 1, the model listing, and goes on with the job count, the engine search and the health
// check.
std::string Request(int n, uint16_t port) {
  static const char* paths[] = {"/model-manage/actuator/health",
                                "/model-manage/api/storedModels?page=0&size=20&sort=modelMetaData.name",
                                "/model-manage/api/jobs/search/findCount",
                                "/model-manage/api/engines/search/findDistinctByName?engineName=engine-1"};
  return std::string("GET ") + paths[n % 4] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/json\r\n\r\n";
}

// A complete answer in `in`: its status and total length, or 0 when more bytes are needed.
size_t Complete(const std::string& in, int& status) {
  // The blank line ends the headers; until it has arrived neither the status nor the body length
  // is looked at.
  size_t head = in.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  // Nine characters are skipped for "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  status = std::atoi(in.c_str() + 9);
  size_t cl = 0;
  // Header names may come in any case, so the search runs on a lower-case copy of the head alone,
  // leaving the body out.
  std::string lower = in.substr(0, head);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  size_t p = lower.find("content-length:");
  if (p != std::string::npos) cl = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
  if (in.size() < head + 4 + cl) return 0;
  // The 4 is the blank line's "\r\n\r\n": a head of 80 bytes with a content length of 20 makes an
  // answer of 104 bytes.
  return head + 4 + cl;
}

// Reads the kernel's high-water mark of resident memory, in KiB. The process must still be
// running, as an exited one has no such line, and the result is then -1.
long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EMULATOR_BINARY [CONNECTIONS] [SECONDS]\n", argv[0]);
    return 2;
  }
  int nconn = argc > 2 ? std::atoi(argv[2]) : 500;
  int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  // Text that is not a number reads as 0 in atoi and so becomes 1 here.
  nconn = std::clamp(nconn, 1, 5000);
  seconds = std::clamp(seconds, 1, 120);
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Each connection takes a descriptor, so the soft limit goes up as far as the hard limit allows.
  // This comes before fork because the emulator inherits the limit and needs as many descriptors
  // on its side.
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
  setrlimit(RLIMIT_NOFILE, &rl);

  // The pipe carries the emulator's standard output back, since the port is known only once the
  // emulator has chosen one.
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    execl(argv[1], argv[1], "--port", "0", "--runtime-port", "0", "--max-connections", "4096",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its write end: if exec fails and the child exits, fgets then sees end
  // of file and the port stays 0, instead of waiting forever.
  close(pipefd[1]);
  FILE* f = fdopen(pipefd[0], "r");
  char line[256];
  uint16_t port = 0;
  if (f && std::fgets(line, sizeof line, f)) {
    const char* colon = std::strrchr(line, ':');
    if (colon) port = static_cast<uint16_t>(std::atoi(colon + 1));
  }
  if (!port) {
    std::fprintf(stderr, "load: the emulator did not start\n");
    kill(pid, SIGKILL);
    return 1;
  }

  int ep = epoll_create1(0);
  std::vector<Conn> conns(static_cast<size_t>(nconn));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long failures = 0, done = 0;
  std::vector<double> lat_ms;
  // Room for about a million samples up front, so that growing the vector does not disturb the
  // timed loop.
  lat_ms.reserve(1 << 20);

  // Starts the next request on an open connection. The previous answer must be complete, because
  // the receive buffer is emptied here. The clock is read before send, so latency includes the
  // send itself.
  auto send_next = [&](size_t i) {
    Conn& c = conns[i];
    c.out = Request(c.next++, port);
    c.sent = 0;
    c.in.clear();
    c.started = Clock::now();
    c.waiting = true;
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) c.sent = static_cast<size_t>(n);
  };
  for (size_t i = 0; i < conns.size(); ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ++failures;
      if (fd >= 0) close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set only after connect, which therefore blocks until the connection stands or fails; from
    // here on the event loop must not be held up by one socket.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    conns[i].fd = fd;
    conns[i].next = static_cast<int>(i);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  auto start = Clock::now();
  auto end = start + std::chrono::seconds(seconds);
  // The first requests go out once all connections have been tried, which keeps connection setup
  // out of the measured time.
  for (size_t i = 0; i < conns.size(); ++i)
    if (conns[i].fd >= 0) send_next(i);
  std::vector<epoll_event> events(1024);
  char buf[65536];
  while (Clock::now() < end) {
    // The 100 ms limit lets the loop notice its deadline even when no answer arrives.
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      size_t i = events[static_cast<size_t>(k)].data.u64;
      Conn& c = conns[i];
      // One read per event is enough: epoll is level-triggered here and reports the socket again
      // while bytes remain.
      ssize_t r = recv(c.fd, buf, sizeof buf, 0);
      if (r <= 0) {
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ++failures;  // the server closed a keep-alive connection or failed
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.in.append(buf, static_cast<size_t>(r));
      int status = 0;
      size_t len = Complete(c.in, status);
      if (!len) continue;
      auto now = Clock::now();
      lat_ms.push_back(std::chrono::duration<double, std::milli>(now - c.started).count());
      // An answer other than 200 counts as failed and also as done, so it stays in the rate and
      // the latencies.
      if (status != 200) ++failures;
      ++done;
      if (now < end) send_next(i);
    }
  }
  // Measured rather than taken from the argument, as the last wait and batch can run past the
  // deadline.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Must come before the emulator is stopped, while its /proc entry still holds the figure.
  long peak = PeakKb(pid);
  int open_at_end = 0;
  for (auto& c : conns)
    if (c.fd >= 0) {
      ++open_at_end;
      close(c.fd);
    }
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  bool clean_exit = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  std::sort(lat_ms.begin(), lat_ms.end());
  auto pct = [&](double p) {
    // Picks a sample by rank without interpolation: with 1000 samples p50 is index 500. The cap
    // keeps p = 1 inside the vector.
    return lat_ms.empty() ? 0.0 : lat_ms[std::min(lat_ms.size() - 1, static_cast<size_t>(p * lat_ms.size()))];
  };
  std::printf("connections        %d (still open at the end: %d)\n", nconn, open_at_end);
  std::printf("duration           %.1f s\n", elapsed);
  std::printf("requests           %ld\n", done);
  std::printf("failed             %ld\n", failures);
  std::printf("requests/second    %.0f\n", done / elapsed);
  std::printf("latency p50        %.2f ms\n", pct(0.50));
  std::printf("latency p99        %.2f ms\n", pct(0.99));
  std::printf("latency max        %.2f ms\n", lat_ms.empty() ? 0.0 : lat_ms.back());
  std::printf("emulator peak RSS  %ld KiB\n", peak);
  std::printf("emulator exit      %s\n", clean_exit ? "clean" : "NOT CLEAN");
  // Success needs both no failures, refused connections included, and an emulator that ended with
  // status 0 after SIGTERM.
  return failures == 0 && clean_exit ? 0 : 1;
}
