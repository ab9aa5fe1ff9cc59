/*
 * Parses the address text as IPv4, then as IPv6; text that is neither counts as not loopback.
 */
#include "loopback.h"

#include <arpa/inet.h>

namespace tess::emulator {

bool IsLoopback(const std::string& address) {
  std::string a = address;
  if (a.rfind("::ffff:", 0) == 0 && a.find('.') != std::string::npos) a = a.substr(7);  // IPv4-mapped
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace tess::emulator
