#pragma once
// RawJson holds one JSON value as text, to be re-emitted compactly. Values taken from a
// parsed answer are already compact and valid; text from elsewhere (a schema file) is
// checked when it is written.
#include <string>
#include <string_view>

namespace tess::json {

class RawJson {
 public:
  RawJson() = default;
  // Text known to be one compact, valid JSON value (from the reader).
  static RawJson FromCompact(std::string text) {
    RawJson r;
    r.text_ = std::move(text);
    r.checked_ = true;
    return r;
  }
  // Any bytes; validated and compacted when written.
  static RawJson FromUnchecked(std::string text) {
    RawJson r;
    r.text_ = std::move(text);
    r.checked_ = false;
    return r;
  }

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  bool checked() const { return checked_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  bool checked_ = true;
};

}  // namespace tess::json
