#include "cli/utils/print_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tess::cliutils {
namespace {

// An unnamed file in TMPDIR (or /tmp), gone when closed; nullptr when none can be made.
std::FILE* UnnamedTempFile() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without O_TMPFILE: a named file, removed at once.
    std::string path = dir + "/.tess-list-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.data());
  }
  std::FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

JsonListPrinter::~JsonListPrinter() {
  if (spill_ != nullptr) std::fclose(spill_);
}

Status JsonListPrinter::Spill() {
  if (spill_failed_) return Ok();
  if (spill_ == nullptr) {
    spill_ = UnnamedTempFile();
    // Without a temporary file the text stays in memory, as a list printed at once would.
    if (spill_ == nullptr) {
      spill_failed_ = true;
      return Ok();
    }
  }
  std::string& text = writer_.buffer();
  if (std::fwrite(text.data(), 1, text.size(), spill_) != text.size())
    return Fail(std::string("Unable to keep the listing's JSON in a temporary file: ") + std::strerror(errno));
  text.clear();
  return Ok();
}

Status JsonListPrinter::Print() {
  if (count_ == 0) {
    Out() << "null\n";
    return Ok();
  }
  writer_.EndArray();
  writer_.buffer().push_back('\n');
  if (spill_ == nullptr) {
    Out() << writer_.buffer();
    return Ok();
  }
  if (auto st = Spill(); !st) return st;
  if (std::fflush(spill_) != 0 || std::fseek(spill_, 0, SEEK_SET) != 0)
    return Fail(std::string("Unable to read back the listing's JSON: ") + std::strerror(errno));
  std::string chunk(1 << 20, '\0');
  std::ostream& out = Out();
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), spill_)) > 0;) out.write(chunk.data(), static_cast<std::streamsize>(n));
  if (std::ferror(spill_)) return Fail(std::string("Unable to read back the listing's JSON: ") + std::strerror(errno));
  return Ok();
}

}  // namespace tess::cliutils
