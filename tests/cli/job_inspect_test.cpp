// `tess job ls`, `messages`, `status`, `result` and `cancel` against a strict test server.
#include <chrono>
#include <ctime>

#include "cli/job_fixture.h"

namespace tess::job_test {
namespace {

// Each test registers the server's replies first, then runs `tess` and compares exit status,
// output and the recorded requests. The helpers below differ in how a reply is registered: OnJob
// uses On, whose reply serves repeated requests, while Count and Pages use Once for single
// requests, so they are called again before each further run of `job ls`.
class JobCli : public CatalogueCli {
 protected:
  // GET of one job by its canonical ID.
  void OnJob(const std::string& id, const std::string& json) {
    // The path holds the ID exactly as passed, so a command given an upper-case ID gets this reply
    // only if it asks with the canonical form. Registering the same ID again puts the new job in
    // place of the earlier one, which Result and the cancel test rely on in their loops.
    server_.On("GET", std::string(kJobs) + "/" + id, Reply::Json(json));
  }
  // The reply body is the bare number. It need not agree with the records that Pages serves, since
  // the listing ends on an empty page and not on reaching this count.
  void Count(int n) { server_.Once("GET", std::string(kJobs) + "/search/findCount", Reply::Json(std::to_string(n))); }
  // Pages 0.. as HAL lists, then the empty page that ends the listing.
  void Pages(const std::vector<std::vector<std::string>>& pages) {
    // The bound is `<=` on purpose: the extra round registers the empty page. Three pages of
    // records give replies for pages 0 to 3, and without the last one the listing would ask for a
    // page that has no reply.
    for (size_t i = 0; i <= pages.size(); ++i)
      server_.Once("GET", JobPage(static_cast<int>(i)),
                   Reply::Json(TestServer::HalList("jobs", i < pages.size() ? pages[i] : std::vector<std::string>{})));
  }
};

// RFC 3339 text of the current time minus `seconds`, with nanoseconds.
std::string SecondsAgo(int seconds) {
  auto now = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
  // Seconds and fraction both come from this one count, so they cannot disagree. With 1500000000
  // ns since the epoch, the division gives second 1 and the remainder gives 500000000.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  // UTC, to match the Z that ends the text; local time would shift the running time by the zone's
  // offset.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char frac[16];
  // Nine digits with leading zeros keep the fraction's value: 5000000 ns must read .005000000,
  // while .5000000 would mean half a second.
  std::snprintf(frac, sizeof frac, ".%09lldZ", static_cast<long long>(ns % 1000000000));
  return std::string(buf) + frac;
}

TEST_F(JobCli, LsPagesUntilAnEmptyPageOneBlockPerPage) {
  Healthy();
  Count(2500);
  // Job i goes to page i / 1000, so the pages hold 1000, 1000 and 500 jobs and Id(2499) is the
  // last one listed.
  std::vector<std::vector<std::string>> pages(3);
  for (int i = 0; i < 2500; ++i)
    pages[i / 1000].push_back(JobJson(Id(i), "COMPLETE", R"(,"jobMessages":["m)" + std::to_string(i) + R"("])"));
  Pages(pages);
  RunResult r = Run({"job", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  // The total, one heading and 2500 rows. The assertion stops the test here on a mismatch, so the
  // indexing below stays within the vector.
  ASSERT_EQ(lines.size(), 1u + 1u + 2500u);
  EXPECT_EQ(lines[0], "Total jobs: 2500");
  EXPECT_EQ(lines[1].find("  ID  "), 0u) << lines[1];
  // Three pages still give a single heading: it is printed with the first page and not repeated
  // for the later ones.
  size_t headings = 0;
  for (const auto& l : lines) headings += l.find("JOB_STATUS") != std::string::npos;
  EXPECT_EQ(headings, 1u);
  // One blank as column separator: padded cells stand three blanks apart.
  EXPECT_EQ(lines.back(),
            "  " + Id(2499) +
                "   alice   MODEL_BATCH_JOB   COMPLETE     1 hour 1 minute 1 second    03/07/2021 03:06PM       "
                "m2499         ");
  // The count, then pages 0 to 3. Sent leaves out the health checks, which are counted apart: five
  // of them, one for each request.
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "GET /model-manage/api/jobs/search/findCount");
  EXPECT_EQ(sent[4], "GET " + JobPage(3));
  EXPECT_EQ(HealthChecks(), 5u);
}

TEST_F(JobCli, LsRunningTimeByStatus) {
  Healthy();
  Count(7);
  // For a running job the end is the current time, not lastModifiedDate, which here lies years
  // before the created date. Created 90 seconds ago gives "1 minute 30 seconds"; the cut-off
  // fraction leaves just under a second for the command to get there.
  const std::string running = R"({"id":")" + Id(1) +
                              R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","createdDate":")" +
                              SecondsAgo(90) + R"(","lastModifiedDate":"2021-03-07T14:05:00Z"})";
  // An upper-case ID is shown in lower case; a job without dates or ID leaves those cells empty.
  std::string upper = Id(6);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // before the call.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Pages({{running, JobJson(Id(2), "COMPLETE"), JobJson(Id(3), "ERROR"), JobJson(Id(4), "CREATED"),
          JobJson(Id(5), "WAITING"), R"({"id":")" + upper + R"(","jobType":"MODEL_BATCH_TEST_JOB"})",
          R"({"jobType":"JENKINS_JOB","jobStatus":"COMPLETE"})"}});
  RunResult r = Run({"job", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  struct Row {
    size_t line;
    std::string starts, time;
  };
  // COMPLETE and ERROR measure from created to last modified, 14:05:00 to 15:06:01. CREATED,
  // WAITING and a missing status show N/A instead, even where both dates are present.
  const Row rows[] = {
      {2, "  " + Id(1), "1 minute 30 seconds "},
      {3, "  " + Id(2), "1 hour 1 minute 1 second "},
      {4, "  " + Id(3), "1 hour 1 minute 1 second "},
      {5, "  " + Id(4), " N/A "},
      {6, "  " + Id(5), " N/A "},
      {7, "  " + Id(6), " N/A "},
  };
  // The heading gives the cell's offset, so the check does not depend on the widths of the columns
  // before it. The comparison takes one character more than the expected text, so a longer
  // duration that merely starts the same way fails.
  const size_t column = lines[1].find("TOTAL_RUNNING_TIME");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_TRUE(lines[row.line].starts_with(row.starts)) << lines[row.line];
    EXPECT_EQ(lines[row.line].substr(column, row.time.size() + 1), row.time + " ") << lines[row.line];
  }
  // The 49 blanks are the margin of 2, an empty ID cell of 36, a gap of 3, an empty cell as wide
  // as "alice" and another gap of 3. A COMPLETE job without dates leaves the running time blank
  // and does not show N/A.
  EXPECT_EQ(lines[8], std::string(49, ' ') + "JENKINS_JOB" + std::string(12, ' ') + "COMPLETE" + std::string(72, ' '));
}

// Whole seconds from created to last modified, the fraction cut off; dates at the ends of
// the calendar. A created date after the end gives a negative time: the duration text is
// true for it only within a minute, past that the cell stays empty.
TEST_F(JobCli, LsRunningTimeOfFractionalAndExtremeDates) {
  Healthy();
  struct Row {
    std::string status, created, modified, time;  // time "" for an empty cell
  };
  // The cut goes towards zero on both sides: 1.2 seconds become 1, and -59.5 become -59, not -60.
  // At exactly -60 the cell is already empty. The longest span covers fewer than 10000 calendar
  // years yet reads 10145, so the duration text counts in years shorter than calendar ones. In the
  // last row the offset moves the created date into year 10000 in UTC.
  const Row rows[] = {
      {"COMPLETE", "2021-03-07T14:05:00.900Z", "2021-03-07T14:05:02.100Z", "1 second "},
      {"COMPLETE", "2021-03-07T14:05:00.100Z", "2021-03-07T14:05:02.900Z", "2 seconds "},
      {"ERROR", "2021-03-07T14:05:00Z", "2021-03-07T14:05:00.999999999Z", "0 second "},
      {"COMPLETE", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
       "10145 years 7 months 2 weeks 6 days 23 hours 59 minutes 59 seconds "},
      {"COMPLETE", "2021-03-07T14:05:30Z", "2021-03-07T14:05:00Z", "-30 seconds "},
      {"COMPLETE", "2021-03-07T14:05:59.5Z", "2021-03-07T14:05:00Z", "-59 seconds "},
      {"COMPLETE", "2021-03-07T14:06:00Z", "2021-03-07T14:05:00Z", ""},
      {"ERROR", "9999-12-31T23:59:59Z", "2021-03-07T15:06:01Z", ""},
      {"RUNNING", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", ""},
      {"RUNNING", "9999-12-31T23:59:59-23:59", "2021-03-07T15:06:01Z", ""},
  };
  std::vector<std::string> page;
  for (size_t i = 0; i < std::size(rows); ++i)
    page.push_back(R"({"id":")" + Id(static_cast<int>(i)) + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":")" +
                   rows[i].status + R"(","createdDate":")" + rows[i].created + R"(","lastModifiedDate":")" +
                   rows[i].modified + R"("})");
  Count(static_cast<int>(page.size()));
  Pages({page});
  RunResult r = Run({"job", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each row's cell, its wrapped lines joined again.
  const auto lines = Lines(r.out);
  const size_t column = lines[1].find("TOTAL_RUNNING_TIME");
  // The cell runs up to the start of the next heading, so the width includes the blanks between
  // the columns.
  const size_t width = lines[1].find("LAST_MODIFIED") - column;
  std::vector<std::string> cells;
  for (size_t l = 2; l < lines.size(); ++l) {
    std::string part = lines[l].substr(column, width);
    // For an all-blank part find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // part is erased and it counts as empty.
    part.erase(part.find_last_not_of(' ') + 1);
    // A line with an ID starts a new row, and the IDs used here begin with 0. A wrapped line has
    // blanks there, so its part is joined to the cell before it. Rows whose ID began with another
    // digit would be merged into their predecessor.
    if (lines[l].starts_with("  0"))
      cells.push_back(part);
    else if (!part.empty())
      cells.back() += " " + part;
  }
  ASSERT_EQ(cells.size(), std::size(rows)) << r.out;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].created + " " + rows[i].modified);
    // Trimming removed the blank that ends a duration text, so it is put back before comparing; an
    // empty cell stays empty.
    EXPECT_EQ(cells[i].empty() ? "" : cells[i] + " ", rows[i].time) << r.out;
  }
}

TEST_F(JobCli, LsEdgeAnswers) {
  Healthy();
  struct Case {
    std::string page0;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The bad job comes last, after two good ones, and the expected output still has no rows: a page
  // is read completely before any of it is printed.
  const std::string unknown = R"({"_embedded":{"jobs":[)" + JobJson(Id(1), "RUNNING") + "," +
                              JobJson(Id(2), "RUNNING") + R"(,{"jobType":"FOO_JOB"}]}})";
  // A missing or wrongly shaped `_embedded` or `jobs` counts as an empty page and ends the listing
  // with success, and without records there is no heading. A page that is not an object at all is
  // an error. The total is printed before page 0 is read, so it stays in the output when that page
  // fails.
  const Case cases[] = {
      {"{}", {}, 0, "Total jobs: 0\n", ""},
      {"{}", {"--ojson"}, 0, "null\n", ""},
      {R"({"_embedded":{}})", {}, 0, "Total jobs: 0\n", ""},
      {R"({"_embedded":[1,2]})", {}, 0, "Total jobs: 0\n", ""},
      {R"({"_embedded":{"jobs":{"a":1}}})", {}, 0, "Total jobs: 0\n", ""},
      {unknown, {}, 1, "Total jobs: 0\n", "Error: Unknown job type: FOO_JOB. Cannot deserialize the object\n"},
      {R"({"_embedded":{"jobs":[null]}})",
       {},
       1,
       "Total jobs: 0\n",
       "Error: Unknown job type: . Cannot deserialize the object\n"},
      {"[]",
       {},
       1,
       "Total jobs: 0\n",
       "Error: json: cannot unmarshal array into value of type map[string]json.RawMessage\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page0);
    Count(0);
    // Page 0 is the only page registered, because each case either ends the listing there or fails
    // on it.
    server_.Once("GET", JobPage(0), Reply::Json(c.page0));
    std::vector<std::string> args{"job", "ls"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The table reads what it shows of each job; the JSON form reads every job whole, so only
// it fails on a malformed snapshot.
TEST_F(JobCli, LsTableReadsOnlyWhatItShows) {
  Healthy();
  // The number under "model" is the malformed part. Of the two messages the table shows the last,
  // "failed".
  const std::string job = JobJson(Id(1), "ERROR", R"(,"jobMessages":["queued","failed"],"model":7)");
  Count(1);
  Pages({{job}});
  RunResult table = Run({"job", "ls"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(Id(1) + "   alice   MODEL_BATCH_JOB   ERROR"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("failed"), std::string::npos) << table.out;

  Count(1);
  // Page 0 is registered without the closing empty page, since the JSON form fails on this job and
  // does not go on to page 1.
  server_.Once("GET", JobPage(0), Reply::Json(TestServer::HalList("jobs", {job})));
  RunResult json = Run({"job", "ls", "--ojson"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.err.find("model"), std::string::npos) << json.err;
}

TEST_F(JobCli, LsJsonAndNameCaseRules) {
  Healthy();
  Count(3);
  // Names differing only in letter case are read as one member each, last in byte order.
  // A job without status and result reads them as empty, whatever its kind starts with.
  Pages({{JobJson(Id(1), "RUNNING"), R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"B","JobStatus":"A"})",
          R"({"jobType":"MODEL_BATCH_TEST_JOB"})"}});
  RunResult r = Run({"job", "ls", "--ojson"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "J" sorts before "j" in byte order, so "jobStatus" supplies the value B although "JobStatus"
  // comes later in the text. Missing dates, creator and ID are left out, while status, result and
  // the two flags are written with their empty values.
  EXPECT_EQ(r.out,
            R"([{"id":")" + Id(1) +
                R"(","jobType":"MODEL_BATCH_JOB","createdDate":"2021-03-07T14:05:00Z",)"
                R"("lastModifiedDate":"2021-03-07T15:06:01Z","createdBy":"alice","jobStatus":"RUNNING",)"
                R"("jobResult":"UNKNOWN","enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,)"
                R"("ModelRawJson":null},)"
                R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"B","jobResult":"","enableInputSchemaChecking":false,)"
                R"("enableOutputSchemaChecking":false,"ModelRawJson":null},)"
                R"({"jobType":"MODEL_BATCH_TEST_JOB","jobStatus":"","jobResult":"","enableInputSchemaChecking":false,)"
                R"("enableOutputSchemaChecking":false,"ModelRawJson":null}])"
                "\n");
}

// The table reads a job whose member names differ only in letter case the way --ojson does
// ("B", the last in byte order), however many members the job has.
TEST_F(JobCli, LsTableNameCaseRulesInSmallAndLargeJobs) {
  Healthy();
  Count(3);
  std::string filler, more;
  for (int i = 0; i < 80; ++i) filler += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
  for (int i = 80; i < 300; ++i) more += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
  const std::string twin = R"("jobStatus":"B","JobStatus":"A")";
  // The three jobs have 3, 83 and 303 members. In the last one the two spellings stand at opposite
  // ends of the object, so the choice cannot depend on their being neighbours.
  Pages(
      {{R"({"jobType":"MODEL_BATCH_JOB",)" + twin + "}", R"({"jobType":"MODEL_BATCH_JOB")" + filler + "," + twin + "}",
        R"({"jobStatus":"B","jobType":"MODEL_BATCH_JOB")" + filler + more + R"(,"JobStatus":"A"})"}});
  RunResult r = Run({"job", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  for (size_t i = 2; i < 5; ++i) {
    // The blanks on both sides limit the match to a whole cell; a bare "B" would also be found
    // inside MODEL_BATCH_JOB.
    EXPECT_NE(lines[i].find(" B "), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find(" A "), std::string::npos) << lines[i];
  }
}

TEST_F(JobCli, StatusAndMessages) {
  Healthy();
  // JobJson has already written a createdDate, so this job carries the member twice under the same
  // spelling. The later one counts: the status line shows 14:05 with +0200, not the UTC time.
  const std::string json = JobJson(
      Id(7), "COMPLETE", R"(,"jobMessages":["queued","done, really"],"createdDate":"2021-03-07T14:05:00+02:00")");
  OnJob(Id(7), json);
  OnJob(Id(8), JobJson(Id(8), "RUNNING"));
  std::string upper = Id(7);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  RunResult status = Run({"job", "status", upper});
  ASSERT_EQ(status.status, 0) << status.err;
  auto lines = Lines(status.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("  TIME_STAMP          \t JOB_ID                               \t CREATION_DATE         \t "
                           "JOB_TYPE        \t STATUS   \t LAST_MESSAGE  "))
      << lines[0];
  // The row begins with the current time, which no fixed text can match, so the comparison starts
  // at " UTC".
  EXPECT_NE(
      lines[1].find(" UTC \t " + Id(7) + " \t 07 Mar 21 14:05 +0200 \t MODEL_BATCH_JOB \t COMPLETE \t done, really  "),
      std::string::npos)
      << lines[1];

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Cells are padded to the longest one, here "done, really", and the heading with them. Job 8 has
  // no messages: the table keeps its heading alone and the JSON form gives null, not an empty
  // array.
  const Case cases[] = {
      {{"status", Id(7), "--ojson"}, "{\"Status\":\"COMPLETE\"}\n"},
      {{"messages", Id(7)}, "  MESSAGES      \n  queued        \n  done, really  \n"},
      {{"messages", Id(7), "--ojson"}, "[\"queued\",\"done, really\"]\n"},
      {{"messages", Id(8)}, "  MESSAGES  \n"},
      {{"messages", Id(8), "--ojson"}, "null\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"job"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Two `status` and two `messages` runs named this job, one of them in upper case, and each
  // fetched it exactly once.
  EXPECT_EQ(server_.RequestsTo("GET", std::string(kJobs) + "/" + Id(7)).size(), 4u);
}

TEST_F(JobCli, Result) {
  Healthy();
  const std::string file =
      R"({"assetType":"FILE","name":"o","filename":"out.json","fileContent":"YSxiCjEsMg==","fileSize":7})";
  const std::string unnamed = R"({"assetType":"FILE","fileContent":null})";
  const std::string ext =
      R"({"assetType":"EXTERNAL_FILE","filename":"ext.csv","fileUrl":"s3://b/ext.csv","fileFormat":"CSV","fileSize":12})";
  const std::string sql = R"({"assetType":"SQL","name":"q"})";
  // Puts the given assets, in order, into the outputData of a COMPLETE job. An empty list gives
  // `[]`, which counts as zero files and not as a missing member.
  auto outputs = [](const std::vector<std::string>& assets, const std::string& type = "MODEL_BATCH_JOB") {
    std::string list;
    for (const auto& a : assets) list += (list.empty() ? "" : ",") + a;
    return JobJson(Id(1), "COMPLETE", R"(,"outputData":[)" + list + "]", type);
  };
  const std::string block0 =
      "\nOutput stored in Tessaro Center\n---\nFileAsset:  0\nFile name:  out.json\nFile Content:\na,b\n1,2\n\n";
  struct Case {
    std::string job;
    std::vector<std::string> flags;
    int status;
    std::string out, err;
  };
  // File assets are printed first under their index in the whole list, so the unnamed file is
  // number 2 after the external one at 1. External assets follow in one table with its own
  // numbering from 1. An unsupported asset stops the output where it stands: block0 is already
  // printed, the table is not. An unknown job type fails earlier still, before the total.
  const Case cases[] = {
      {outputs({file, ext, unnamed}),
       {},
       0,
       "Total number of output files:  3\n" + block0 +
           "\nOutput stored in Tessaro Center\n---\nFileAsset:  2\nFile name:  (NOT AVAILABLE)\nFile Content:\n\n\n"
           "\n\nOutput stored as External Assets\n"
           "    \t NAME    \t URL            \t FORMAT \t SIZE  \n"
           "  1 \t ext.csv \t s3://b/ext.csv \t CSV    \t   12  \n",
       ""},
      {outputs({}), {}, 0, "Total number of output files:  0\n", ""},
      {outputs({}), {"--ojson"}, 0, "null\n", ""},
      {outputs({ext}, "SAGEMAKER_TRANSFORM_JOB"),
       {"--ojson"},
       0,
       R"([{"assetId":"00000000-0000-0000-0000-000000000000","assetType":"EXTERNAL_FILE","fileUrl":"s3://b/ext.csv","filename":"ext.csv","fileFormat":"CSV","fileSize":12}])"
       "\n",
       ""},
      {outputs({file, sql, ext}), {}, 1, "Total number of output files:  3\n" + block0, "Error: Invalid File Asset!\n"},
      {JobJson(Id(1), "COMPLETE", "", "DATAIKU_BATCH_JOB"), {}, 1, "", "Error: Unknown job typeDATAIKU_BATCH_JOB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    OnJob(Id(1), c.job);
    std::vector<std::string> args{"job", "result", Id(1)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(JobCli, CancelOnlyFromCreatedRunningOrWaiting) {
  Healthy();
  for (std::string status : {"CREATED", "RUNNING", "WAITING", "COMPLETE", "ERROR", "CANCELLED"}) {
    SCOPED_TRACE(status);
    const bool cancels = status == "CREATED" || status == "RUNNING" || status == "WAITING";
    OnJob(Id(3), JobJson(Id(3), status));
    // PATCH gets a reply only for the three states that allow cancelling; in the others the
    // command must stop after reading the job.
    if (cancels) server_.Once("PATCH", std::string(kJobs) + "/" + Id(3), Reply::Status(204));
    // Drops the requests recorded in earlier rounds, so the PATCH count below covers this status
    // alone. The replies registered above remain in force.
    server_.ClearRequests();
    RunResult r = Run({"job", "cancel", Id(3)});
    // A refused cancel is not an error: the command explains itself on standard output and exits
    // with 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              cancels ? "Job cancelled\n" : "Can only cancel a job when in CREATED, WAITING, or RUNNING state\n");
    auto patches = server_.RequestsTo("PATCH", std::string(kJobs) + "/" + Id(3));
    ASSERT_EQ(patches.size(), cancels ? 1u : 0u);
    if (cancels) {
      EXPECT_EQ(patches[0].body, R"({"jobStatus":"CANCELLED"})");
    }
  }
}

TEST_F(JobCli, Errors) {
  // A job ID that is not a UUID is refused before any request.
  for (std::string cmd : {"messages", "status", "result", "cancel"}) {
    RunResult r = Run({"job", cmd, "abc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: invalid UUID length: 3\n");
  }
  // RequestCount is checked before any health reply is registered, so the ID is rejected even
  // before the health check goes out.
  EXPECT_EQ(server_.RequestCount(), 0u);

  server_.On("GET", kHealth, [](const RecordedRequest&) { return Reply::Json(R"({"status":"DOWN"})"); });
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Both commands report the failed health check under the heading of their own first step: the
  // count for `ls`, the job lookup for `status`.
  const Case down[] = {
      {{"job", "ls"}, "Error: Unable to jobs count:\nModelmanage is down\n"},
      {{"job", "status", Id(1)}, "Error: Unable to get job by ID:\nModelmanage is down\n"},
  };
  for (const auto& c : down) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Sent does not list health checks, so being empty means that neither the count nor the job was
  // requested while the platform was down.
  EXPECT_TRUE(Sent().empty());
  server_.Verify();

  // A page that fails after earlier pages keeps what was printed.
  Healthy();
  Count(2);
  server_.Once("GET", JobPage(0), Reply::Json(TestServer::HalList("jobs", {JobJson(Id(1), "COMPLETE")})));
  server_.Once("GET", JobPage(1), Reply::Status(500));
  server_.Once("GET", std::string(kJobs) + "/" + Id(2), Reply::Status(404));
  RunResult r = Run({"job", "ls"});
  EXPECT_EQ(r.status, 1);
  // The total, the heading and the one job of page 0, all printed before page 1 failed.
  EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
  EXPECT_NE(r.err.find("Error: "), std::string::npos);
  // `cancel` reads the job first, so the 404 ends it there and no PATCH follows.
  RunResult missing = Run({"job", "cancel", Id(2)});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Unable to complete request:\nRequested resource not found\n");
}

}  // namespace
}  // namespace tess::job_test
