// `model ls` and `job ls` against platforms that never end a listing: every page full, or
// pages that only claim there is more. The real binary, with the page cap lowered through
// TESS_MAX_PAGES so that the endless cases end quickly.
#include "cli/job_fixture.h"

namespace tess::job_test {
namespace {

constexpr const char* kStoredModels = "/model-manage/api/storedModels";

// One of the two paged listings: its count request, its page requests and its records.
struct Listing {
  std::string name;  // "job" or "model"
  std::string count_path;
  std::string page_prefix;  // the page request up to the page number
  std::string key;          // of the HAL list
  std::string what;         // "jobs" or "models", as the errors name them
  std::string Record(int i) const {
    return name == "job" ? JobJson(Id(i), "COMPLETE") : ModelJson(Id(i), "model" + std::to_string(i));
  }
  std::string PageTarget(int page) const {
    return name == "job" ? JobPage(page) : page_prefix + std::to_string(page) + "&size=1000&sort=modelMetaData.name";
  }
};

const Listing kListings[] = {
    {"job", std::string(kJobs) + "/search/findCount", std::string(kJobs) + "?size=1000&page=", "jobs", "jobs"},
    {"model", std::string(kStoredModels) + "/search/countByIdNotNull",
     std::string(kStoredModels) + "?page=", "storedModels", "models"},
};

class ListingBounds : public CatalogueCli {
 protected:
  RunResult RunWith(const std::vector<std::string>& args, std::optional<std::string> max_pages) {
    RunOptions o;
    o.home = home_.path();
    o.cwd = home_.path();
    o.env["TESS_MAX_PAGES"] = std::move(max_pages);
    return testsupport::RunTess(args, o);
  }
  // The page number of every page request, in order.
  std::vector<int> PagesAsked(const Listing& l) const {
    std::vector<int> out;
    for (const auto& s : Sent())
      if (s.starts_with("GET " + l.page_prefix)) out.push_back(std::stoi(s.substr(4 + l.page_prefix.size())));
    return out;
  }
};

// Pages that always bring records end the listing with an error once the records pass the
// platform's own count by more than a page, or after TESS_MAX_PAGES pages: exit 1, and the
// JSON form prints nothing; the table has printed the pages it read, as on any page error.
TEST_F(ListingBounds, PagesThatNeverEndStopWithAClearError) {
  Healthy();
  struct Case {
    std::string count;
    int per_page;  // records on every page
    std::optional<std::string> max_pages;
    std::vector<int> pages;  // asked for
    std::string cause;       // the error's second line, %s for the records' name
  };
  const Case cases[] = {
      // The count ends it: past 2500 + one page, the fifth page is not asked for.
      {"2500",
       1000,
       std::nullopt,
       {0, 1, 2, 3},
       "the platform keeps sending %s: 4000 read on 4 pages, but it counted 2500"},
      {"-3", 1000, std::nullopt, {0, 1}, "the platform keeps sending %s: 2000 read on 2 pages, but it counted 0"},
      // A count that allows far more: the page cap ends it.
      {"1000000000000",
       2,
       "5",
       {0, 1, 2, 3, 4},
       "the listing has not ended after 5 pages, the most it reads (TESS_MAX_PAGES)"},
      {"1", 1, "1", {0}, "the listing has not ended after 1 page, the most it reads (TESS_MAX_PAGES)"},
  };
  for (const Listing& l : kListings) {
    for (const Case& c : cases) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(l.name + " count " + c.count + (json ? " --ojson" : ""));
        server_.ClearRequests();
        server_.Once("GET", l.count_path, Reply::Json(c.count));
        std::vector<std::string> page;
        for (int i = 0; i < c.per_page; ++i) page.push_back(l.Record(i));
        const std::string body = TestServer::HalList(l.key, page);
        server_.On("GET", l.page_prefix + "*", [body](const RecordedRequest&) { return Reply::Json(body); });
        std::vector<std::string> args{l.name, "ls"};
        if (json) args.push_back("--ojson");
        RunResult r = RunWith(args, c.max_pages);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.timed_out);
        std::string cause = c.cause;
        if (auto at = cause.find("%s"); at != std::string::npos) cause.replace(at, 2, l.what);
        EXPECT_EQ(r.err, "Error: Unable to get " + l.what + ":\n" + cause + "\n");
        EXPECT_EQ(PagesAsked(l), c.pages);
        if (json) {
          EXPECT_EQ(r.out, "");
        } else {
          // The total and every page read, as the listing printed them before the error.
          const auto lines = Lines(r.out);
          ASSERT_FALSE(lines.empty());
          EXPECT_TRUE(lines[0].starts_with(l.name == "job" ? "Total jobs: " : "Total Models :  ")) << lines[0];
          EXPECT_EQ(lines.size(), 2 + c.pages.size() * static_cast<size_t>(c.per_page));
        }
        EXPECT_EQ(server_.Verify(), "");
      }
    }
  }
}

// Against a platform that keeps to its count the pages asked for are exactly those of the
// listing convention: up to the first empty page, whatever links or page information the
// envelope carries, and also when up to a page of records was added after the count.
TEST_F(ListingBounds, AWellBehavedPlatformIsAskedForExactlyItsPages) {
  Healthy();
  struct Case {
    std::string count;
    std::vector<int> sizes;  // records on pages 0.., then an empty page
  };
  const Case cases[] = {{"2500", {1000, 1000, 500}}, {"2500", {1000, 1000, 1000, 500}}, {"0", {1000}}, {"0", {}}};
  for (const Listing& l : kListings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(l.name + " count " + c.count + " pages " + std::to_string(c.sizes.size()));
      server_.ClearRequests();
      server_.Once("GET", l.count_path, Reply::Json(c.count));
      int next = 0;
      for (size_t p = 0; p <= c.sizes.size(); ++p) {
        std::vector<std::string> records;
        for (int i = 0; p < c.sizes.size() && i < c.sizes[p]; ++i) records.push_back(l.Record(next++));
        std::string body = TestServer::HalList(l.key, records);
        // The last, empty page still claims more pages: only an empty list counts.
        if (p == c.sizes.size())
          body = R"({"_embedded":{")" + l.key + R"(":[]},"_links":{"next":{"href":"x?page=)" + std::to_string(p + 1) +
                 R"("}},"page":{"size":1000,"totalElements":99999,"totalPages":100,"number":)" + std::to_string(p) +
                 "}}";
        server_.Once("GET", l.PageTarget(static_cast<int>(p)), Reply::Json(body));
      }
      RunResult r = RunWith({l.name, "ls"}, "10");
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<std::string> expected{"GET " + l.count_path};
      for (size_t p = 0; p <= c.sizes.size(); ++p) expected.push_back("GET " + l.PageTarget(static_cast<int>(p)));
      EXPECT_EQ(Sent(), expected);
      EXPECT_EQ(HealthChecks(), expected.size());
      EXPECT_EQ(Lines(r.out).size(), 1 + (next > 0 ? 1 + static_cast<size_t>(next) : 0));
      EXPECT_EQ(server_.Verify(), "");
    }
  }
}

TEST_F(ListingBounds, AnInvalidPageCapIsRefusedBeforeAnyRequest) {
  for (const Listing& l : kListings) {
    for (const char* value : {"0", "-1", "ten", "5x", " 5", "99999999999999999999"}) {
      SCOPED_TRACE(l.name + " " + value);
      RunResult r = RunWith({l.name, "ls"}, value);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("Error: TESS_MAX_PAGES must be a whole number of pages of at least 1, not \"") +
                           value + "\"\n");
    }
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tess::job_test
