#pragma once
// Byte encodings that the client and the emulator both write and read: hexadecimal text and
// URL percent escapes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tess {

// Two lower-case hexadecimal digits per byte.
std::string LowerHex(std::span<const uint8_t> bytes);

// URL percent-decoding: "%XX" becomes its byte and, with plus_as_space (form and query
// text), "+" a space. False at the first malformed escape, whose offset goes to `bad` when
// given; `out` then holds what was decoded before it.
bool PercentDecode(std::string_view in, bool plus_as_space, std::string& out, size_t* bad = nullptr);

}  // namespace tess
