#pragma once
// Reading a multipart/form-data body (the platform's upload form).
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::emulator {

struct FormPart {
  std::string data;
  std::string filename;
  bool is_file = false;
};

// Parts by field name; fails on a missing boundary or a body that does not follow it.
Result<std::map<std::string, FormPart>> ParseMultipart(std::string_view content_type, std::string_view body);

}  // namespace tess::emulator
