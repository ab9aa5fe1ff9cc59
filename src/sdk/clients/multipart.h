#pragma once
// A multipart/form-data body produced piece by piece while it is sent, so that a large
// file never sits in memory: the file part, one part per field, the closing boundary.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::clients {

// 60 lower-case hexadecimal digits from 30 random bytes.
Result<std::string> NewBoundary();

// Backslash and double quote escaped with a backslash, for quoted header parameters.
std::string EscapeQuotes(std::string_view s);

// Fails when a value that would stand in a part's header holds CR, LF or NUL: it would end
// the header line and let the rest pass as headers of its own.
Status CheckPartHeaderValue(std::string_view what, std::string_view value);

class MultipartBody {
 public:
  // Takes ownership of the open descriptor `fd` (closed on failure too). Fails when the file
  // name or a field name cannot stand in a part header (CheckPartHeaderValue).
  static Result<std::unique_ptr<MultipartBody>> New(int fd, std::string_view filename,
                                                    const std::map<std::string, std::string>& fields,
                                                    std::string boundary);
  ~MultipartBody();
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  // Fills buf; 0 at the end. A read error of the file ends the body there, without the
  // closing boundary, and is otherwise dropped: the server's answer decides the outcome.
  size_t Read(char* buf, size_t size);

  // Bytes of the body besides the file's: the part headers and the closing boundary.
  size_t FramingSize() const { return head_.size() + tail_.size(); }

  // "multipart/form-data; boundary=..."
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  MultipartBody(int fd, std::string_view filename, const std::map<std::string, std::string>& fields,
                std::string boundary);
  enum class Stage { Head, File, Tail, Done };
  int fd_;
  std::string boundary_;
  std::string head_;
  std::string tail_;
  Stage stage_ = Stage::Head;
  size_t pos_ = 0;
};

}  // namespace tess::clients
