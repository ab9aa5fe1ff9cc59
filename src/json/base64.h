#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tess::json {

// Sizing leaves the bytes uninitialised: the decoder sizes its buffer for the whole text
// and writes every byte it keeps (embedded file contents can be megabytes; clearing them
// first was a twentieth of decoding a page of stored models).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// Standard alphabet with "=" padding.
void AppendBase64(std::string& out, const uint8_t* data, size_t size);
// Strict decoding of the standard alphabet with padding; line breaks are skipped.
Result<Bytes> DecodeBase64(std::string_view text);

}  // namespace tess::json
