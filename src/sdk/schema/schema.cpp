#include "sdk/schema/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "json/decode.h"
#include "sdk/utils/files.h"

namespace tess::schema {
namespace {

// Only a leading "~" is expanded here; the rest of the path is used as given.
std::string ExpandHome(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  auto home = sdkutils::UserHomeDir();
  return (home ? *home : std::string()) + std::string(path.substr(1));
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(sdkutils::PathError("open", path, errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(sdkutils::PathError("read", path, err));
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::string> Schema::GetSchemaString() const { return json::Marshal(SchemaDefinition); }

void Schema::JsonFields(json::FieldList& f) const {
  f.Omit("schemaId", ID).Always("name", Name).Always("schemaDefinition", SchemaDefinition);
}

Result<Schema> NewSchemaFromFile(std::string_view filePath) {
  std::string path = ExpandHome(filePath);
  auto bytes = ReadWholeFile(path);
  if (!bytes) return Fail(Wrap("Error while reading file:\n" + path, bytes.error()));
  Schema s;
  s.ID = NewRandomUuid();
  s.SchemaDefinition = json::RawJson::FromUnchecked(std::move(*bytes));
  size_t slash = filePath.rfind('/');
  s.Name = std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
  return s;
}

}  // namespace tess::schema
