#pragma once
// Builds request paths: fixed text as written, caller values percent-encoded, so that a
// name such as "a&b c/d" reaches the platform as one value and cannot add a segment or a
// query parameter.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/clients/http.h"

namespace tess::services {

class PathBuilder {
 public:
  explicit PathBuilder(std::string_view base) : out_(base) {}

  // "/" and the value as one encoded segment.
  PathBuilder& Segment(std::string_view value) {
    out_.push_back('/');
    out_ += clients::PathEscape(value);
    return *this;
  }
  // key=value with the value encoded.
  PathBuilder& Query(std::string_view key, std::string_view value) {
    Start(key);
    out_ += clients::PathEscape(value);
    return *this;
  }
  PathBuilder& Query(std::string_view key, int64_t value) {
    Start(key);
    out_ += std::to_string(value);
    return *this;
  }
  // key=value with the value sent exactly as given (fixed parameters such as a sort order).
  PathBuilder& Fixed(std::string_view key, std::string_view value) {
    Start(key);
    out_ += value;
    return *this;
  }

  const std::string& str() const { return out_; }

 private:
  void Start(std::string_view key) {
    out_.push_back(has_query_ ? '&' : '?');
    has_query_ = true;
    out_ += key;
    out_.push_back('=');
  }
  std::string out_;
  bool has_query_ = false;
};

}  // namespace tess::services
