// A job listing reads each element in place when nothing about it is unusual; whenever it
// does, it must show what converting the element's common part gives.
#include "sdk/job/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tess::job {
namespace {

const std::string kId = "00000001-0000-4000-8000-000000000000";

// A job as the platform lists it, with `extra` members at the end.
std::string Element(const std::string& extra = "") {
  return R"({"id":")" + kId +
         R"(","group":"data-science","jobType":"MODEL_BATCH_JOB","createdDate":"2021-03-10T14:05:00.123Z",)"
         R"("lastModifiedDate":"2021-03-10T15:06:01.5+01:00","createdBy":"al\u0069ce","lastModifiedBy":"runtime",)"
         R"("jobStatus":"RUNNING","jobResult":"SUCCESS","jobMessages":["Job created","Job \"done\""],)"
         R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false,"jobRunTime":3600,"version":3,)"
         R"("inputData":[{"assetType":"NOPE"}],"model":7,"targetEngine":{"engineType":1})" +
         extra + "}";
}

void ExpectSame(const JobSummary& a, const JobSummary& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.created_by, b.created_by);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.created.unix_seconds, b.created.unix_seconds);
  EXPECT_EQ(a.created.nanos, b.created.nanos);
  EXPECT_EQ(a.created.offset_seconds, b.created.offset_seconds);
  EXPECT_EQ(a.last_modified.unix_seconds, b.last_modified.unix_seconds);
  EXPECT_EQ(a.last_modified.nanos, b.last_modified.nanos);
  EXPECT_EQ(a.last_modified.offset_seconds, b.last_modified.offset_seconds);
  EXPECT_EQ(a.last_message, b.last_message);
}

// The members read in place are exactly the common part's fields, in their order: a field
// added to BaseJob and not to the summary's reading would go unchecked there.
TEST(JobSummary, CommonMembersAreTheCommonPartsFields) {
  BaseJob j;
  j.ID = Uuid{};
  j.GroupName = j.CreatedBy = j.LastModifiedBy = "x";
  j.JobType = "t";
  j.CreatedDate = j.LastModifiedDate = j.LastUpdateFromRuntime = Timestamp::FromUnix(1);
  j.JobMessages = {"m"};
  j.EnableInputSchemaChecking = j.EnableOutputSchemaChecking = true;
  j.JobRunTime = j.JobWaitTime = j.JobEndTime = 1;
  j.JobParameters["p"] = json::Value(1.0);
  j.Version = 1;
  json::Writer w;
  j.WriteJson(w);
  auto doc = json::Document::Parse(w.Take());
  ASSERT_TRUE(doc) << doc.error().message;
  std::vector<std::string_view> keys;
  for (const auto& m : (*doc)->root().Members()) keys.push_back(m.key);
  EXPECT_EQ(keys, std::vector<std::string_view>(kCommonMembers.begin(), kCommonMembers.end()));
}

TEST(JobSummary, ReadsInPlaceOnlyWhatTheCommonPartReadsTheSame) {
  struct Case {
    std::string element;
    bool in_place;  // read in place (else left to the whole conversion)
  };
  const Case cases[] = {
      {Element(), true},
      {R"({"jobType":"JENKINS_JOB","id":null,"group":null,"createdDate":null,"lastModifiedDate":null,)"
       R"("createdBy":null,"lastModifiedBy":null,"jobStatus":null,"jobResult":null,"jobMessages":null,)"
       R"("enableInputSchemaChecking":null,"enableOutputSchemaChecking":null,"jobRunTime":null,)"
       R"("jobWaitTime":null,"jobEndTime":null,"lastUpdateFromRuntime":null,"jobParameters":null,"version":null})",
       true},
      {R"({"jobType":"SAGEMAKER_TRAINING_JOB","id":"00000001-0000-4000-8000-00000000ABCD"})", true},
      {R"({"jobType":"MODEL_BATCH_TEST_JOB","id":"urn:uuid:00000001-0000-4000-8000-000000000000"})", true},
      {R"({"jobType":"MODEL_BATCH_JOB","jobMessages":["a",null]})", true},
      {R"({"jobType":"MODEL_BATCH_JOB","jobMessages":[]})", true},
      {R"({"jobType":"MODEL_BATCH_JOB","jobParameters":{"a":[1,{"b":null}],"c":"d"},"jobWaitTime":-5})", true},
      {R"({"jobType":"MODEL_BATCH_JOB","job\u0053tatus":"COMPLETE","jobEndTime":0})", true},
      {Element(R"(,"unknown":[1,2,{"id":5}],"InputData":null)"), false},  // twins among the kind's members
      // Values the common part's decoding refuses.
      {R"({"jobType":"MODEL_BATCH_JOB","id":"xyz"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","id":5})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","group":5})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","createdDate":"2021-13-10"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","lastUpdateFromRuntime":true})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobMessages":["a",1]})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobMessages":"a"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","enableInputSchemaChecking":"yes"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobRunTime":1.5})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","version":9223372036854775808})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobParameters":[]})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobParameters":{"a":1e400}})", false},
      // Names and types that need the whole conversion.
      {R"({"jobType":"MODEL_BATCH_JOB","JobStatus":"A"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"A","jobStatus":"B"})", false},
      {R"({"jobType":"MODEL_BATCH_JOB","jobStatus":"A","JOBSTATUS":"B"})", false},
      {R"({"jobtype":"MODEL_BATCH_JOB"})", false},
      {R"({"jobType":"model_batch_job"})", false},
      {R"({"jobType":"FOO_JOB"})", false},
      {R"({"jobType":null})", false},
      {R"({"jobType":7})", false},
      {R"({"jobStatus":"RUNNING"})", false},
      {"[]", false},
      {"null", false},
  };
  // A listing's reader keeps the names of the element before: each case read after a
  // typical element, and after the case before it, reads as it reads alone.
  auto typical = json::Document::Parse(Element());
  ASSERT_TRUE(typical);
  SummaryReader listing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    auto doc = json::Document::Parse(c.element);
    ASSERT_TRUE(doc) << doc.error().message;
    const json::Node& element = (*doc)->root();
    JobSummary s;
    const bool in_place = ReadSummary(element, s);
    EXPECT_EQ(in_place, c.in_place);
    for (bool after_typical : {false, true}) {
      JobSummary again, before;
      if (after_typical) listing.Read((*typical)->root(), before);
      EXPECT_EQ(listing.Read(element, again), in_place) << (after_typical ? "after a typical job" : "in a row");
      if (in_place) ExpectSame(again, s);
    }
    if (!in_place) continue;
    BaseJob common;
    ASSERT_TRUE(common.DecodeJson(element));
    EXPECT_TRUE(IsJobType(common.JobType.value_or("")));
    ExpectSame(s, JobSummary::Of(common));
  }
}

// Jobs that differ from the one before only in a name's letter case, an extra or a missing
// member, or a repeated one, read by a listing's reader as each reads alone.
TEST(JobSummary, AListingsReaderReadsEachJobAsAlone) {
  const std::string base = R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","x":1,"y":2})";
  const std::string jobs[] = {
      base,
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","JobStatus":"RUNNING","x":1,"y":2})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","X":1,"y":2})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","x":1,"x":2})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","x":1})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":"RUNNING","x":1,"y":2,"Y":3})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobStatus":5,"x":1,"y":2})",
      R"({"id":")" + kId + R"(","jobType":"MODEL_BATCH_JOB","jobstatus":"RUNNING","x":1,"y":2})",
      R"({"id":")" + kId + R"(","jobType":"FOO","jobStatus":"RUNNING","x":1,"y":2})",
      base,
  };
  SummaryReader listing;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : jobs) {
      SCOPED_TRACE(text);
      auto doc = json::Document::Parse(text);
      ASSERT_TRUE(doc);
      JobSummary alone, listed;
      const bool in_place = ReadSummary((*doc)->root(), alone);
      EXPECT_EQ(listing.Read((*doc)->root(), listed), in_place);
      if (in_place) ExpectSame(listed, alone);
    }
  }
}

}  // namespace
}  // namespace tess::job
