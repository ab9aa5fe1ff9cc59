#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  bool IsZero() const;
  // Canonical form: 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
  std::string String() const;
  static constexpr size_t kTextSize = 36;
  // The canonical form written to out[0, kTextSize).
  void Format(char* out) const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID from the system's cryptographic random source. A failing
// random source is fatal.
Uuid NewRandomUuid();

// Accepts the canonical form (any letter case), "urn:uuid:" + canonical, the canonical
// form in braces, and 32 hexadecimal digits without hyphens.
Result<Uuid> ParseUuid(std::string_view text);

}  // namespace tess
