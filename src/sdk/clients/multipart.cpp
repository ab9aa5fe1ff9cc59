/*
 * Produces a multipart/form-data body around an open file. New checks the names bound for part
 * headers, the constructor renders all text before and after the file into two strings, and Read
 * hands out header text, file bytes and closing text in turn. stage_ and pos_ keep the place
 * between calls, so one object yields its body once.
 */
#include "sdk/clients/multipart.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/encoding.h"

namespace tess::clients {

Result<std::string> NewBoundary() {
  // 60 digits stay below the 70 characters the multipart format allows a boundary.
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("multipart: unable to read random bytes for the boundary");
  return LowerHex(bytes);
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // For example, a"b\c becomes a\"b\\c.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Status CheckPartHeaderValue(std::string_view what, std::string_view value) {
  // The length 3 is given because a plain C string would end at the NUL and drop it from the set.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return Ok();
  // Shown with the breaks written out, so that the message itself stays on its lines.
  std::string shown;
  for (char c : value) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown.push_back(c);
    }
  }
  return Fail("multipart: the " + std::string(what) + " \"" + shown +
              "\" holds a line break or NUL, which cannot stand in a part header");
}

Result<std::unique_ptr<MultipartBody>> MultipartBody::New(int fd, std::string_view filename,
                                                          const std::map<std::string, std::string>& fields,
                                                          std::string boundary) {
  Status st = CheckPartHeaderValue("file name", filename);
  // Stops at the first bad name. Field values go unchecked since they follow the blank line,
  // outside the headers.
  for (auto it = fields.begin(); st && it != fields.end(); ++it) st = CheckPartHeaderValue("field name", it->first);
  if (!st) {
    // No object owns the descriptor yet, so it is closed here.
    if (fd >= 0) ::close(fd);
    return Fail(st.error());
  }
  return std::unique_ptr<MultipartBody>(new MultipartBody(fd, filename, fields, std::move(boundary)));
}

MultipartBody::MultipartBody(int fd, std::string_view filename, const std::map<std::string, std::string>& fields,
                             std::string boundary)
    : fd_(fd), boundary_(std::move(boundary)) {
  head_ = "--" + boundary_ + "\r\n";
  head_ += "Content-Disposition: form-data; name=\"file\"; filename=\"" + EscapeQuotes(filename) + "\"\r\n";
  head_ += "Content-Type: application/octet-stream\r\n\r\n";
  for (const auto& [key, value] : fields) {
    // The CRLF before a boundary belongs to the delimiter, so the file's own bytes stay exact.
    tail_ += "\r\n--" + boundary_ + "\r\n";
    tail_ += "Content-Disposition: form-data; name=\"" + EscapeQuotes(key) + "\"\r\n\r\n";
    tail_ += value;
  }
  tail_ += "\r\n--" + boundary_ + "--\r\n";
}

MultipartBody::~MultipartBody() {
  if (fd_ >= 0) ::close(fd_);
}

size_t MultipartBody::Read(char* buf, size_t size) {
  size_t n = 0;
  while (n < size && stage_ != Stage::Done) {
    if (stage_ == Stage::Head || stage_ == Stage::Tail) {
      const std::string& text = stage_ == Stage::Head ? head_ : tail_;
      size_t k = std::min(size - n, text.size() - pos_);
      std::memcpy(buf + n, text.data() + pos_, k);
      n += k;
      pos_ += k;
      if (pos_ == text.size()) {
        stage_ = stage_ == Stage::Head ? Stage::File : Stage::Done;
        pos_ = 0;
      }
      // The same call goes on to fill the rest of the buffer: with a 200-byte head and room for
      // 1000, up to 800 file bytes follow.
      continue;
    }
    ssize_t r = ::read(fd_, buf + n, size - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      stage_ = Stage::Done;  // cut short: no closing boundary
      break;
    }
    if (r == 0) {
      // Returning here could give 0, which would end the body before the tail.
      stage_ = Stage::Tail;
      continue;
    }
    n += static_cast<size_t>(r);
    // Hand file data over as soon as it is read; the next call continues.
    break;
  }
  if (stage_ == Stage::Done && fd_ >= 0) {
    ::close(fd_);
    // Keeps the destructor from closing the descriptor again.
    fd_ = -1;
  }
  return n;
}

}  // namespace tess::clients
