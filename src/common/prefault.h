#pragma once
// Large buffers that are about to be filled whole: mapping their pages in one call is much
// cheaper than taking one page fault per page (notably in virtual machines).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tess {

// Gives the whole `unit`-aligned units inside [p, p + n) to madvise; a hint, whatever the
// kernel answers.
inline void AdviseInterior(void* p, size_t n, uintptr_t unit, int advice) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + unit - 1) & ~(unit - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(unit - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Buffers of several megabytes that are read all over (a listing page, its token index) take
// far fewer TLB misses in 2 MiB pages; where transparent huge pages are only given on
// request, this asks for them. Pages already mapped stay as they are.
inline void AdviseHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n >= 2 * kHuge) AdviseInterior(p, n, kHuge, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// A hint only: kernels without MADV_POPULATE_WRITE (before 5.14) refuse it, and the pages
// then fault in as they are written.
inline void PrefaultForWriting(void* p, size_t n) {
  AdviseHugePages(p, n);
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  AdviseInterior(p, n, page, MADV_POPULATE_WRITE);
#endif
}

}  // namespace tess
