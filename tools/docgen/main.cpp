// tess_docgen: writes the manual pages and shell completions of tess at build time, from the
// command tree itself, so they follow every change of a command, flag or help text.
//
//   tess_docgen tess OUTDIR                  tess.1, tess.bash, _tess, tess.fish
//   tess_docgen emulator EMULATOR OUTFILE    tess-emulator.1 from `EMULATOR --help`
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "completion.h"
#include "manpage.h"
#include "tree.h"

namespace tess::docgen {
namespace {

// Plain text for Paragraphs, which joins single line breaks with a space and starts a new
// paragraph at a blank line, hence the "\n" "\n" pairs. Adjacent literals are glued together with
// nothing between them, so each piece that ends inside a sentence must carry its own trailing
// space.
const char* kDescription =
    "tess is the command-line client of Tessaro Center, a platform that keeps machine-learning models in a "
    "catalogue, freezes them into snapshots, deploys them on runtimes (\"engines\") and runs batch scoring, "
    "test and training jobs. With tess a data scientist or a build pipeline signs in, registers models and "
    "assets, creates snapshots and jobs, follows jobs, and works directly against one runtime (tess "
    "iterative).\n"
    "\n"
    "Results and progress go to standard output, errors to standard error. tess --help and tess COMMAND "
    "--help describe every command, flag and example; tess --version prints the version. Every command "
    "works against a Tessaro Center platform and its runtimes, or against the local stand-in "
    "tess-emulator(1).\n"
    "\n"
    "Every command accepts -h, --help.";

// Each pair becomes one tagged entry, printed in the order listed here. TaggedList escapes both
// the term and the text, so they must be plain text: roff markup written here would show up
// literally on the page. Variables that are explained together share one term, separated by
// commas.
std::string Environment() {
  return TaggedList({
      {"TESS_PROFILE",
       "Use the settings file, credential store and runtime file of the profile of this name (~/.tess.NAME, "
       "~/.tess_s.NAME, ~/.tess_dev.NAME) instead of ~/.tess, ~/.tess_s and ~/.tess_dev, so that several "
       "platforms (say staging and production) are kept side by side. A name has at most 64 letters, digits, "
       "\"-\" or \"_\" (\"lock\" and \"tmp\" are taken by the files themselves); any other name is an error. "
       "Unset or empty: the files without a profile."},
      {"TESS_STORE_PASSPHRASE",
       "Passphrase of the credential store (default tess-local-store). A store can only be read with the "
       "passphrase that wrote it."},
      {"TESS_WAIT",
       "Exactly \"1\": tess job status and tess job create wait for the job to end (COMPLETE, ERROR or "
       "CANCELLED), print what they print without waiting, and end with a status that tells the outcome (see "
       "EXIT STATUS). On a terminal, standard error shows the status and the time waited meanwhile."},
      {"TESS_WAIT_TIMEOUT", "Seconds the waiting mode waits at most (default 3600)."},
      {"TESS_MAX_RETRIES",
       "How many more times a request that changes nothing (GET, health checks) is sent after a 429, 502, 503 "
       "or 504 answer or a refused or reset connection: 0 to 10, default 2. The wait before each is the "
       "answer's Retry-After, else 0.5 s doubled per attempt with jitter, at most 30 s."},
      {"TESS_STALL_TIMEOUT",
       "Seconds a transfer without an overall time limit (uploads, runtime calls) may move less than 1 KiB a "
       "second before it is ended (default 300)."},
      {"TESS_MAX_PAGES", "Most pages tess model ls and tess job ls read before they give up (default 10000)."},
      {"TESS_PROGRESS",
       "\"0\": no progress line. Otherwise transfers of more than 1 MiB show bytes, percent, rate and time left "
       "on standard error when it is a terminal."},
      {"TESS_LOG_PING_INTERVAL, TESS_LOG_PING_TIMEOUT",
       "Keep-alive of tess iterative logs -f and --logs: a ping after this many seconds without a frame from "
       "the runtime (default 30; 0: no pings), and the connection counts as dropped when nothing arrives within "
       "the timeout after it (default 20)."},
      {"TESS_LOG_RECONNECT",
       "Reconnect the log follow up to this many times in a row after a drop that is not a normal close "
       "(default 0: never). Lines the runtime sends again are skipped by their timestamp and text."},
      {"DEBUG", "Exactly \"1\": print every platform request and answer, secrets masked."},
      {"HTTP_PROXY, HTTPS_PROXY, NO_PROXY",
       "Proxies for signed-in requests. Loopback addresses never go through a proxy."},
      {"SSL_CERT_FILE, SSL_CERT_DIR", "Extra trusted certificate authorities (the system's roots otherwise)."},
      {"HOME", "The home directory, where the files below are kept (else the account's home directory)."},
  });
}

// The closing text goes through Paragraphs rather than into the list because the .PP it starts
// with ends the hanging indent of the last tagged entry. Without that the general remarks would
// read as part of the entry on lock files.
std::string Files() {
  return TaggedList({
             {"~/.tess", "Connection settings, written by tess init (JSON; mode 0644, or narrower if you made it so)."},
             {"~/.tess_s",
              "User name, password and the last token, encrypted (AES-256-GCM; mode 0600). Created at every "
              "start when missing."},
             {"~/.tess_dev", "The runtime that tess iterative works against (mode 0600)."},
             {"~/.tess.NAME, ~/.tess_s.NAME, ~/.tess_dev.NAME", "The same files for the profile NAME (TESS_PROFILE)."},
             {"~/.tess.lock, ~/.tess_s.lock, ~/.tess_dev.lock",
              "Locks: every write holds an exclusive lock on the file beside the one it writes, so parallel "
              "runs never lose each other's changes (a profile's files have their own)."},
         }) +
         Paragraphs(
             "Files are replaced atomically: written to a temporary file, then renamed, so an interrupted command "
             "never leaves half a file. They are read only when they are regular files of at most 1 MiB.");
}

// One entry per exit status.
std::string ExitStatus() {
  // 130 follows the shell convention of 128 plus the signal number, here 2 for SIGINT. The marker
  // line is appended after TaggedList has run because it is a roff comment: passed through Escape,
  // its backslash would become \e and the line would be printed.
  std::vector<std::pair<std::string, std::string>> statuses = {
      {"0", "Success, and after printing help or the version."},
      {"1", "Any error. The error is printed on standard error."},
      {"2", "With TESS_WAIT=1: the job ended in status ERROR."},
      {"3", "With TESS_WAIT=1: the job ended in status CANCELLED."},
      {"4", "With TESS_WAIT=1: TESS_WAIT_TIMEOUT passed before the job ended (the job as last read is printed)."},
      {"130", "With TESS_WAIT=1: the wait was interrupted (Ctrl-C); the job is left as it is."},
  };
  // Opt-in modes that end with statuses of their own add their entries here.
  return TaggedList(statuses) + ".\\\" Exit statuses of opt-in modes go above this line.\n";
}

// Verbatim keeps these line breaks, so every "\n" ends a line of the page. The model add command
// spans two literals but stays one line, since the first of them has no "\n". The last line needs
// none either: Verbatim adds it.
const char* kExampleSession =
    "# Point tess at a platform (asks for a user name and password when it is secured)\n"
    "$ tess init https://tessaro.example.com\n"
    "$ tess show\n"
    "# Register a model and freeze it\n"
    "$ tess model add sample_model ./model/score.py --schema-in ./schemas/input.avsc "
    "--schema-out ./schemas/output.avsc\n"
    "$ tess snapshot create sample_model\n"
    "$ tess snapshot ls sample_model\n"
    "# Score a file with the snapshot and follow the job\n"
    "$ tess job create batchjob SNAPSHOT_ID ./data/input.json output.json\n"
    "$ tess job status JOB_ID\n"
    "$ tess job result JOB_ID\n"
    "# A second platform beside the first\n"
    "$ export TESS_PROFILE=staging\n"
    "$ tess init https://staging.tessaro.example.com\n"
    "$ tess model ls";

// Returns false after printing the path, so callers only have to turn the result into an exit
// status. The directory must exist already, as opening a stream does not create it.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes what is still buffered, and a failure there sets the stream's fail state. The
  // check therefore has to come after it: one test then covers a failed open, a failed write and a
  // failed flush, such as on a full disk.
  out.close();
  if (!out) {
    std::cerr << "tess_docgen: cannot write " << path << "\n";
    return false;
  }
  return true;
}

int Tess(const std::string& dir) {
  auto root = commands::NewRootCommand();
  // Has to run before any generator below reads the tree, since the completion scripts require a
  // completed one.
  Complete(*root);
  PageHeader header{"tess", std::string("tess ") + commands::Version, "the command-line client of Tessaro Center"};
  // These follow the COMMANDS section in this order, with their titles put in upper case. The
  // bodies are inserted as finished roff without further escaping, which is why the dash in the
  // last one is escaped by hand.
  std::vector<Section> sections = {
      {"Exit status", ExitStatus()},
      {"Environment", Environment()},
      {"Files", Files()},
      {"Examples", Verbatim(kExampleSession)},
      {"See also", ".BR tess\\-emulator (1)\n"},
  };
  // The && chain stops at the first file that cannot be written; files written before it stay in
  // place, and the result is exit status 1.
  bool ok = WriteFile(dir + "/tess.1", CommandTreePage(*root, header, kDescription, sections)) &&
            WriteFile(dir + "/tess.bash", BashCompletion(*root)) && WriteFile(dir + "/_tess", ZshCompletion(*root)) &&
            WriteFile(dir + "/tess.fish", FishCompletion(*root));
  return ok ? 0 : 1;
}

int Emulator(const std::string& binary, const std::string& out) {
  std::string command = "'" + binary + "' --help";
  FILE* p = ::popen(command.c_str(), "r");
  // A null pointer means that the pipe or the shell process could not be created. A binary that
  // does not exist gets past this point: the shell starts, fails to run it, and the error appears
  // in the status from pclose.
  if (p == nullptr) {
    std::cerr << "tess_docgen: cannot run " << binary << "\n";
    return 1;
  }
  std::string help;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) help.append(buf, n);
  // pclose is the left operand, so the child is waited for even when it printed nothing. It comes
  // after the loop has read to the end of the output; closing earlier could kill a child that is
  // still writing.
  if (::pclose(p) != 0 || help.empty()) {
    std::cerr << "tess_docgen: " << binary << " --help failed\n";
    return 1;
  }
  // The summary given here is the fallback for a help text whose first line does not begin with
  // the program's name.
  PageHeader header{"tess-emulator", std::string("tess ") + commands::Version,
                    "a local Tessaro Center platform and model runtime for tess"};
  if (size_t colon = help.find(':'); help.starts_with("tess-emulator:") && colon < help.find('\n'))
    header.summary = help.substr(colon + 2, help.find('\n') - colon - 2);
  // Summaries in a NAME section conventionally have no final dot. The empty test comes first
  // because back() on an empty string is undefined.
  if (!header.summary.empty() && header.summary.back() == '.') header.summary.pop_back();
  std::vector<Section> sections = {{"See also", ".BR tess (1)\n"}};
  return WriteFile(out, HelpTextPage(help, header, sections)) ? 0 : 1;
}

}  // namespace
}  // namespace tess::docgen

int main(int argc, char** argv) {
  // Leaves out the program name, so the counts tested below include the mode word: 2 for "tess
  // OUTDIR", 3 for the emulator form.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "tess") return tess::docgen::Tess(args[1]);
  if (args.size() == 3 && args[0] == "emulator") return tess::docgen::Emulator(args[1], args[2]);
  std::cerr << "usage: tess_docgen tess OUTDIR | tess_docgen emulator EMULATOR OUTFILE\n";
  // Wrong usage ends with 2 and a failed generation with 1, so a build can tell them apart.
  return 2;
}
