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
  // Tested before opt, so a request for help is answered even if parsing gave an error.
  if (help) {
    std::cout << HelpText();
    return 0;
  }
  auto fail = [](const tess::Error& e) {
    std::cerr << "tess-emulator: " << e.message << "\n";
    return 1;
  };
  if (!opt) return fail(opt.error());
  // Declared before emu, whose callbacks refer to it: locals are destroyed in reverse order, so
  // net outlives them.
  Network net(opt->limits, opt->workers);
  Emulator emu(*opt, [&net](const std::string& topic, const std::string& text) { net.Publish(topic, text); });
  emu.set_log_socket_drop = [&net](int64_t messages, int64_t millis) { net.SetSocketDrop(messages, millis); };
  // The state must open before any port is bound, so a failure here exits without having listened.
  if (auto s = emu.Open(); !s) return fail(s.error());
  std::string scheme = opt->tls ? "https" : "http";
  // The platform and the runtime listen alike; only their handlers differ.
  auto listen = [&](int port, auto handle, auto handle_ws) {
    return net.Listen(opt->address, static_cast<uint16_t>(port), opt->tls,
                      Routes{[&emu, handle](const Request& r) { return (emu.*handle)(r); },
                             [&emu, handle_ws](const Request& r) { return (emu.*handle_ws)(r); },
                             [](const Request& r) { return Emulator::Quick(r); }});
  };
  auto platform = listen(opt->port, &Emulator::HandlePlatform, &Emulator::HandlePlatformWs);
  if (!platform) return fail(platform.error());
  auto runtime = listen(opt->runtime_port, &Emulator::HandleRuntime, &Emulator::HandleRuntimeWs);
  if (!runtime) return fail(runtime.error());
  // Only now are the real ports known, as either option may be 0. No request is handled before
  // net.Run(), so clients do not see the old ports.
  if (auto s = emu.SetPorts(*platform, *runtime); !s) return fail(s.error());
  // An IPv6 address needs brackets in a URL: ::1 becomes [::1].
  std::string host = opt->address.find(':') != std::string::npos ? "[" + opt->address + "]" : opt->address;
  std::printf("platform %s://%s:%u\n", scheme.c_str(), host.c_str(), *platform);
  std::printf("runtime %s://%s:%u\n", scheme.c_str(), host.c_str(), *runtime);
  std::printf(
      "tess-emulator: %s platform with %zu user(s); engines engine-1, engine-2 (runtimes at %s://%s:%u/<engine>)%s%s\n",
      opt->secured ? "secured" : "open", opt->users.size(), scheme.c_str(), host.c_str(), *platform,
      opt->data_file.empty() ? "" : "; state in ", opt->data_file.c_str());
  // Output to a pipe is buffered, so without this a parent waiting for the ports would not see
  // them while the server runs.
  std::fflush(stdout);
  emu.StartClock();
  net.Run(opt->threads);  // returns once a signal has drained the connections
  // Comes after Run() has returned, so jobs keep moving while the last requests are drained.
  emu.StopClock();
  return 0;
}
