#pragma once
// --ojson output: the value as compact JSON and a line break on standard output.
#include <cstdio>
#include <ostream>
#include <string>

#include "common/error.h"
#include "common/io.h"
#include "json/writer.h"

namespace tess::cliutils {

template <class T>
Status PrintJSON(const T& value) {
  auto text = json::Marshal(value);
  if (!text) return Fail(text.error());
  Out() << *text << '\n';
  return Ok();
}

// --ojson of a paged listing: the same text as PrintJSON of the list of all its records
// ("null" when there are none), encoded one record at a time as the pages are read, so that
// no page's records need to be kept. Nothing is printed before Print, so a listing that fails
// on a later page prints nothing at all. The text waits in memory and, past kSpillBytes, in
// an unnamed temporary file.
class JsonListPrinter {
 public:
  static constexpr size_t kSpillBytes = 64u << 20;

  // `spill_bytes`: how much text waits in memory before it goes to the file.
  explicit JsonListPrinter(size_t spill_bytes = kSpillBytes) : spill_bytes_(spill_bytes) {}
  ~JsonListPrinter();
  JsonListPrinter(const JsonListPrinter&) = delete;
  JsonListPrinter& operator=(const JsonListPrinter&) = delete;

  template <class T>
  Status Add(const T& record) {
    if (count_++ == 0) writer_.BeginArray();
    json::WriteValue(writer_, record);
    if (writer_.error()) return Fail(*writer_.error());
    if (spill_ != nullptr || writer_.buffer().size() >= spill_bytes_) return Spill();
    return Ok();
  }

  size_t count() const { return count_; }

  // The whole list and a line break on standard output.
  Status Print();

 private:
  // Moves the text written so far into the temporary file.
  Status Spill();

  size_t spill_bytes_;
  json::Writer writer_;
  size_t count_ = 0;
  std::FILE* spill_ = nullptr;
  bool spill_failed_ = false;
};

}  // namespace tess::cliutils
