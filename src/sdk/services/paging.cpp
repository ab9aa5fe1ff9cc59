/*
 * Reads the page cap from the environment and decides before each request whether a paged listing
 * may go on. A PageBound comes from FromEnvironment, may then be given the platform's count, and
 * keeps no progress of its own: the caller passes the page and record numbers to Before each time.
 */
#include "sdk/services/paging.h"

#include <cstdlib>

#include "common/whole_number.h"

namespace tess::services {

Result<PageBound> PageBound::FromEnvironment(std::string_view what) {
  const char* v = std::getenv(std::string(kMaxPagesEnv).c_str());
  if (v == nullptr || *v == '\0') return PageBound(kDefaultMaxPages, what);
  const std::string_view text(v);
  auto pages = ParseWholeNumber(text);
  if (!pages || *pages < 1)
    return Fail(std::string(kMaxPagesEnv) + " must be a whole number of pages of at least 1, not \"" +
                std::string(text) + "\"");
  return PageBound(*pages, what);
}

namespace {

std::string Pages(int64_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

}  // namespace

Status PageBound::Before(int64_t page, uint64_t records) const {
  // The first comparison keeps the unsigned subtraction from wrapping. With 2500 counted, 3500
  // records pass and 3501 fail.
  if (counted_ && records > kListPageSize && records - kListPageSize > *counted_)
    return Fail("the platform keeps sending " + what_ + ": " + std::to_string(records) + " read on " + Pages(page) +
                ", but it counted " + std::to_string(*counted_));
  // Pages count from 0, so a cap of 3 allows pages 0, 1 and 2.
  if (page >= max_pages_)
    return Fail("the listing has not ended after " + Pages(page) + ", the most it reads (" + std::string(kMaxPagesEnv) +
                ")");
  return Ok();
}

}  // namespace tess::services
