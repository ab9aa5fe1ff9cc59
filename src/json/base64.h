#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tess::json {

using Bytes = std::vector<uint8_t>;

// Standard alphabet with "=" padding.
void AppendBase64(std::string& out, const uint8_t* data, size_t size);
// Strict decoding of the standard alphabet with padding; line breaks are skipped.
Result<Bytes> DecodeBase64(std::string_view text);

}  // namespace tess::json
