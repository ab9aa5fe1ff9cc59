#pragma once
// Large buffers that are about to be filled whole: mapping their pages in one call is much
// cheaper than taking one page fault per page (notably in virtual machines).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tess {

// A hint only: kernels without MADV_POPULATE_WRITE (before 5.14) refuse it, and the pages
// then fault in as they are written.
inline void PrefaultForWriting(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace tess
