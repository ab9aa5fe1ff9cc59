#pragma once
// Whether this build runs under AddressSanitizer, which reserves terabytes of address space:
// tests that cap a child's memory skip that cap there.

namespace tess::testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace tess::testsupport
