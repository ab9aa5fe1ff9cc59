// tess-emulator: a local Tessaro Center platform and model runtime.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "emulator.h"
#include "http_server.h"

int main(int argc, char** argv) {
  using namespace tess::emulator;
  // A closed standard error (a parent that stopped reading) must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  bool help = false;
  auto opt = ParseOptions(args, help);
  if (help) {
    std::cout << HelpText();
    return 0;
  }
  if (!opt) {
    std::cerr << "tess-emulator: " << opt.error().message << "\n";
    return 1;
  }
  Network net(opt->limits, opt->workers);
  Emulator emu(*opt, [&net](const std::string& topic, const std::string& text) { net.Publish(topic, text); });
  emu.set_log_socket_drop = [&net](int64_t messages, int64_t millis) { net.SetSocketDrop(messages, millis); };
  if (auto s = emu.Open(); !s) {
    std::cerr << "tess-emulator: " << s.error().message << "\n";
    return 1;
  }
  std::string scheme = opt->tls ? "https" : "http";
  auto quick = [](const Request& r) { return Emulator::Quick(r); };
  auto platform = net.Listen(opt->address, static_cast<uint16_t>(opt->port), opt->tls,
                             Routes{[&emu](const Request& r) { return emu.HandlePlatform(r); },
                                    [&emu](const Request& r) { return emu.HandlePlatformWs(r); }, quick});
  if (!platform) {
    std::cerr << "tess-emulator: " << platform.error().message << "\n";
    return 1;
  }
  auto runtime = net.Listen(opt->address, static_cast<uint16_t>(opt->runtime_port), opt->tls,
                            Routes{[&emu](const Request& r) { return emu.HandleRuntime(r); },
                                   [&emu](const Request& r) { return emu.HandleRuntimeWs(r); }, quick});
  if (!runtime) {
    std::cerr << "tess-emulator: " << runtime.error().message << "\n";
    return 1;
  }
  if (auto s = emu.SetPorts(*platform, *runtime); !s) {
    std::cerr << "tess-emulator: " << s.error().message << "\n";
    return 1;
  }
  std::string host = opt->address.find(':') != std::string::npos ? "[" + opt->address + "]" : opt->address;
  std::printf("platform %s://%s:%u\n", scheme.c_str(), host.c_str(), *platform);
  std::printf("runtime %s://%s:%u\n", scheme.c_str(), host.c_str(), *runtime);
  std::printf("tess-emulator: %s platform with %zu user(s); engines engine-1, engine-2 (runtimes at %s://%s:%u/<engine>)%s%s\n",
              opt->secured ? "secured" : "open", opt->users.size(), scheme.c_str(), host.c_str(), *platform,
              opt->data_file.empty() ? "" : "; state in ", opt->data_file.c_str());
  std::fflush(stdout);
  emu.StartClock();
  net.Run(opt->threads);  // returns once a signal has drained the connections
  emu.StopClock();
  return 0;
}
