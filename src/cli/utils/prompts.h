#pragma once
// Interactive prompts on standard output / standard input.
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::cliutils {

// Prints "title: ", reads one line and returns it without surrounding white space.
// A failed read prints "Error reading the input. Please enter again." and prompts again;
// when standard input has ended the result is an error instead.
Result<std::string> ReadInput(std::string_view title);

// As ReadInput, but with echo off when standard input is a terminal, and a line break
// printed after the read (the user's Enter is not echoed).
Result<std::string> ReadSecret(std::string_view title);

}  // namespace tess::cliutils
