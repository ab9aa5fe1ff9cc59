#pragma once
// Whether a peer address is the loopback interface: the emulator's controls answer only there.
#include <string>

namespace tess::emulator {

// "127.0.0.0/8", "::1" and IPv4-mapped loopback addresses; anything else (or no address) is not.
bool IsLoopback(const std::string& address);

}  // namespace tess::emulator
