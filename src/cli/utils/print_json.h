#pragma once
// --ojson output: the value as compact JSON and a line break on standard output.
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
// no page's records need to be kept. The text waits in memory until Print, so that a listing
// that fails on a later page prints nothing; only a listing whose text passes `spill_bytes`
// is written out as it grows (a failure after that leaves an unfinished array).
class JsonListPrinter {
 public:
  static constexpr size_t kSpillBytes = 64u << 20;

  explicit JsonListPrinter(size_t spill_bytes = kSpillBytes) : spill_bytes_(spill_bytes) {}

  template <class T>
  Status Add(const T& record) {
    if (count_++ == 0) writer_.BeginArray();
    json::WriteValue(writer_, record);
    if (writer_.error()) return Fail(*writer_.error());
    if (writer_.buffer().size() >= spill_bytes_) WriteOut();
    return Ok();
  }

  // The whole list (or its rest) and a line break on standard output.
  Status Print() {
    if (count_ == 0) {
      Out() << "null\n";
      return Ok();
    }
    writer_.EndArray();
    writer_.buffer().push_back('\n');
    WriteOut();
    return Ok();
  }

 private:
  void WriteOut() {
    std::string& text = writer_.buffer();
    Out().write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }

  size_t spill_bytes_;
  json::Writer writer_;
  size_t count_ = 0;
};

}  // namespace tess::cliutils
