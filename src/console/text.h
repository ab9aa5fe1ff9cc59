#pragma once
// Text measurements and transformations shared by the console helpers: terminal display
// width, Unicode white-space trimming and upper-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace tess::console {

// Terminal cells the text occupies: East Asian wide and full-width characters count 2,
// combining and zero-width characters 0, others 1; ANSI colour sequences
// (ESC "[" digits/semicolons then "m" or "K") count 0. Invalid UTF-8 bytes count 1 each.
size_t DisplayWidth(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// Simple (one-to-one) Unicode upper-casing; invalid UTF-8 bytes are kept as they are.
std::string UpperCase(std::string_view text);

// True when the whole text is a number in the form the tables right-align: an optional
// minus sign, digits optionally grouped in threes by commas, an optional decimal fraction.
bool IsNumericCell(std::string_view text);

}  // namespace tess::console
