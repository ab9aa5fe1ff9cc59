#pragma once
// Where a paged listing ends. The platform ends one with an empty page; a platform that never
// sends it (broken, or hostile) would keep the listing fetching for ever. So a listing also
// ends, with an error, once the records read so far pass the total the platform counted by
// more than one page (room for records added while the listing runs), and after at most
// TESS_MAX_PAGES pages. Against a platform that keeps to its count, the pages asked for are
// exactly those of a listing without these bounds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::services {

inline constexpr std::string_view kMaxPagesEnv = "TESS_MAX_PAGES";
inline constexpr int64_t kDefaultMaxPages = 10000;
inline constexpr uint64_t kListPageSize = 1000;  // records a page asked for holds at most

class PageBound {
 public:
  // The page cap from TESS_MAX_PAGES (unset or empty: the default); `what` names the records
  // in errors ("jobs", "models"). A value that is not a whole number of at least 1 is an error.
  static Result<PageBound> FromEnvironment(std::string_view what);

  // The total the platform announced for this listing; a negative one counts as 0.
  void SetCounted(int64_t total) { counted_ = total < 0 ? 0 : static_cast<uint64_t>(total); }

  // Before asking for page `page` (from 0), with `records` read on the pages before it: Ok,
  // or the error that ends the listing.
  Status Before(int64_t page, uint64_t records) const;

  int64_t max_pages() const { return max_pages_; }

 private:
  PageBound(int64_t max_pages, std::string_view what) : max_pages_(max_pages), what_(what) {}
  int64_t max_pages_;
  std::string what_;
  std::optional<uint64_t> counted_;
};

}  // namespace tess::services
