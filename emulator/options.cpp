// The command line: one table of settings drives both the parser and --help.
#include <cstdlib>
#include <functional>

#include "emulator.h"

namespace tess::emulator {

namespace {

// One row of the table. An empty value string marks a switch, for which ParseOptions does not take
// the next argument. A failure from apply ends the parsing and its message becomes the parser's
// own.
struct Setting {
  const char* name;
  const char* value;  // shown in --help; empty for a switch
  const char* help;   // "\n" starts an indented continuation line
  std::function<Status(Options&, const std::string&)> apply;
};

// Reads the whole text as one number within inclusive bounds. The message prints the bounds as
// whole numbers, so a fractional bound would be shown cut off.
Result<double> Number(const std::string& flag, const std::string& text, double lo, double hi) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "80x" leaves end at the x and fails. The
  // range test is written as a negation so that "nan" fails too: both of its comparisons are
  // false.
  if (text.empty() || *end != '\0' || !(v >= lo && v <= hi))
    return Fail(flag + " needs a number from " + std::to_string(static_cast<long long>(lo)) + " to " +
                std::to_string(static_cast<long long>(hi)) + ", not \"" + text + "\"");
  return v;
}

// Builds the apply function of a numeric row. The lambda keeps the flag pointer itself, so flag
// must outlive the table; the rows pass string literals, which do.
template <class T>
std::function<Status(Options&, const std::string&)> Num(const char* flag, double lo, double hi, T Options::*member) {
  return [=](Options& o, const std::string& v) -> Status {
    auto n = Number(flag, v, lo, hi);
    if (!n) return Fail(n.error());
    // The cast is unchecked, so a row's bounds must fit T; for an integer T a fraction is dropped,
    // 2.7 becoming 2. Values pass through a double, and the 9e15 limit of --seed lies below 2^53,
    // so whole seeds arrive exactly.
    o.*member = static_cast<T>(*n);
    return Ok();
  };
}

// Does the same as Num for members of Options::limits, since a T Options::* cannot point into a
// nested object.
template <class T>
std::function<Status(Options&, const std::string&)> LimitNum(const char* flag, double lo, double hi,
                                                             T Limits::*member) {
  return [=](Options& o, const std::string& v) -> Status {
    auto n = Number(flag, v, lo, hi);
    if (!n) return Fail(n.error());
    o.limits.*member = static_cast<T>(*n);
    return Ok();
  };
}

// The table is built on the first call and then shared, so pointers to its rows stay valid. The
// order of the rows is their order in --help; the parser finds them by name.
const std::vector<Setting>& Settings() {
  static const std::vector<Setting> table = {
      {"--address", "ADDR", "address to listen on (default 127.0.0.1)",
       [](Options& o, const std::string& v) -> Status {
         o.address = v;
         return Ok();
       }},
      {"--port", "N",
       "platform port: token endpoint, model-manage, mlc-service, and every\nruntime by engine name under /<engine> "
       "(default 8080; 0 picks a free port)",
       Num("--port", 0, 65535, &Options::port)},
      {"--runtime-port", "N", "port of the default runtime, engine-1 (default 8093; 0 picks one)",
       Num("--runtime-port", 0, 65535, &Options::runtime_port)},
      {"--secured", "", "require OAuth2 bearer tokens from /gocli/token",
       [](Options& o, const std::string&) -> Status {
         o.secured = true;
         return Ok();
       }},
      {"--user", "NAME:PASSWORD", "a user of the secured platform (repeatable; the password is never printed)",
       [](Options& o, const std::string& v) -> Status {
         // The split is at the first colon, so a password may contain more of them: ann:a:b gives
         // the user ann with the password a:b. An empty name or password is refused.
         size_t colon = v.find(':');
         if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
           return Fail("--user needs NAME:PASSWORD with both parts non-empty");
         o.users.push_back(User{v.substr(0, colon), v.substr(colon + 1)});
         return Ok();
       }},
      {"--group", "NAME", "a group every user belongs to (repeatable; default: default, data-science)",
       [](Options& o, const std::string& v) -> Status {
         o.groups.push_back(v);
         return Ok();
       }},
      {"--token-seconds", "N", "lifetime of access tokens (default 3600)",
       Num("--token-seconds", 1, 1e8, &Options::token_seconds)},
      {"--tls-cert", "FILE", "serve HTTPS with this certificate chain (PEM) ...",
       [](Options& o, const std::string& v) -> Status {
         // The certificate and the key may come in either order, so whichever is first creates the
         // pair. ParseOptions checks after its loop that both are there.
         if (!o.tls) o.tls = TlsFiles{};
         o.tls->cert_file = v;
         return Ok();
       }},
      {"--tls-key", "FILE", "... and this private key (PEM)",
       [](Options& o, const std::string& v) -> Status {
         if (!o.tls) o.tls = TlsFiles{};
         o.tls->key_file = v;
         return Ok();
       }},
      {"--data", "FILE",
       "keep the state in FILE, an SQLite database (WAL; one transaction per change);\nwithout it the state is in "
       "memory. An empty FILE starts empty; a JSON state file\nof an older emulator is imported once (kept as "
       "FILE.json)",
       [](Options& o, const std::string& v) -> Status {
         o.data_file = v;
         return Ok();
       }},
      {"--job-seconds", "N", "time a job takes from CREATED to COMPLETE (default 3; 0: at once)",
       Num("--job-seconds", 0, 86400, &Options::job_seconds)},
      {"--fail-rate", "P", "fraction (0..1) of platform requests that fail with 503 or are delayed",
       Num("--fail-rate", 0, 1, &Options::fail_rate)},
      {"--fail-delay-ms", "N", "delay of a delayed request (default 1500; 0: every fault is a 503)",
       Num("--fail-delay-ms", 0, 60000, &Options::fail_delay_ms)},
      {"--seed", "N", "seed of the fault injection, for reproducible runs (default 1)",
       Num("--seed", 0, 9e15, &Options::seed)},
      {"--log-requests", "",
       "print method, path, status and time of every request on standard error\n(secret query "
       "values masked)",
       [](Options& o, const std::string&) -> Status {
         o.log_requests = true;
         return Ok();
       }},
      {"--threads", "N", "network threads (default 2)", Num("--threads", 1, 64, &Options::threads)},
      {"--workers", "N", "threads that answer requests needing the store (default 2)",
       Num("--workers", 1, 64, &Options::workers)},
      {"--max-connections", "N", "open connections at most; more get 503 with Retry-After (default 2048)",
       LimitNum("--max-connections", 1, 100000, &Limits::max_connections)},
      {"--max-body-bytes", "N", "largest request body (default 67108864)",
       LimitNum("--max-body-bytes", 1024, 4294967296.0, &Limits::max_body_bytes)},
      {"--max-page-size", "N", "largest page a list answers (default 1000000)",
       Num("--max-page-size", 1, 1e6, &Options::max_page_size)},
      {"--idle-seconds", "N", "idle connections are closed after this long (default 30)",
       LimitNum("--idle-seconds", 1, 3600, &Limits::idle_seconds)},
  };
  return table;
}

}  // namespace

std::string HelpText() {
  std::string text = R"(tess-emulator: a local Tessaro Center platform and model runtime for tess.

Usage: tess-emulator [settings]

Serves on 127.0.0.1 by default. The first two lines printed are
  platform <URL>
  runtime <URL>
so that a script can start it on port 0 and read the chosen ports.

Settings:
)";
  // Lays out one entry: the head indented by two, then the help text starting at column 24.
  auto setting = [&](const std::string& head, const std::string& help) {
    std::string line = "  " + head;
    // "  --port N" has 10 characters and gets 14 spaces; a head of 24 or more gets a single space,
    // so the two never touch.
    line += line.size() < 24 ? std::string(24 - line.size(), ' ') : std::string(" ");
    for (char c : help) line += c == '\n' ? std::string("\n") + std::string(24, ' ') : std::string(1, c);
    text += line + "\n";
  };
  // *s.value tests the first character of the placeholder, so a switch is printed without a
  // trailing space. --help has no row, because ParseOptions handles it before the lookup, and gets
  // its line separately below.
  for (auto& s : Settings()) setting(std::string(s.name) + (*s.value ? std::string(" ") + s.value : ""), s.help);
  setting("--help", "print this text");
  text += R"(
Controls on the platform port, answered only from the loopback interface:
  POST   /emulator/reset            every state back to the start; restarts the fault sequence
  GET    /emulator/state            the whole state as JSON
  PUT    /emulator/state            replace the whole state with such JSON
  GET    /emulator/bucket[?url=U]   the files in the emulated bucket, or one file's bytes
  GET    /emulator/faults           the faults now injected
  PUT    /emulator/faults           {"rate":P,"path":"/model-manage/*","kind":"503|500|401|delay|drop|mixed",
                                     "delayMs":N,"failNext":N}: any of them; failNext fails the next N requests
  DELETE /emulator/faults           no more faults
  POST   /emulator/clock            {"advanceSeconds":N}: move the job clock forward
  POST   /emulator/jobs/ID/error    end an unfinished job (platform or runtime) with ERROR
  PUT    /emulator/logsockets       {"afterMessages":N,"afterSeconds":S}: close runtime log sockets after so
                                    many messages or so long (0: never)
  DELETE /emulator/logsockets       log sockets stay open again
)";
  return text;
}

// Goes through args once, from left to right. Repeating a setting overwrites its earlier value,
// except that --user and --group append. args must hold the settings alone: a program name in
// front would be refused as unknown. Seeing --help sets help but does not stop the parsing, so a
// bad setting elsewhere still makes the call fail.
Result<Options> ParseOptions(const std::vector<std::string>& args, bool& help) {
  Options o;
  help = false;
  bool groups_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_inline = false;
    // The cut is at the first "=", so --data=a=b gives --data the value a=b.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      has_inline = true;
    }
    if (a == "--help" || a == "-h") {
      help = true;
      continue;
    }
    const Setting* s = nullptr;
    for (auto& row : Settings())
      if (a == row.name) s = &row;
    if (!s) return Fail("unknown setting \"" + a + "\" (see --help)");
    // has_inline tells --address= (an empty value, passed on as it is) from --address with nothing
    // attached, which takes the next argument. That argument is taken even if it starts with "--",
    // and ++i keeps the loop from reading it as a setting.
    if (*s->value && !has_inline) {
      if (i + 1 >= args.size()) return Fail(a + " needs a value");
      value = args[++i];
    }
    // groups_given limits the clearing to one time, so --group a --group b leaves both a and b.
    if (a == "--group" && !groups_given) {
      o.groups.clear();  // the first --group replaces the default groups
      groups_given = true;
    }
    if (auto r = s->apply(o, value); !r) return Fail(r.error());
  }
  // Rules that join several settings wait for the end of the loop, because the settings may come
  // in any order.
  if (o.secured && o.users.empty()) return Fail("--secured needs at least one --user NAME:PASSWORD");
  if (!o.secured && !o.users.empty()) return Fail("--user is only used with --secured");
  if (o.tls && (o.tls->cert_file.empty() || o.tls->key_file.empty()))
    return Fail("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace tess::emulator
