// Mutation loop over realistic platform answers for the record decoders (stored models,
// snapshots, deployments, associations, jobs), meant to run under AddressSanitizer and
// UndefinedBehaviorSanitizer (tests/fuzz/run.sh). Every input must either decode or fail
// with a message; what decodes must encode, and encoding must be stable: decoding the
// encoded text and encoding again gives the same text.
//
// Usage: decode_fuzz SECONDS [SEED]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../bench/stored_model_page.h"
#include "../support/walk_ahead.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/job/job.h"
#include "sdk/job/summary.h"
#include "sdk/models/deployed_model.h"
#include "sdk/utils/association.h"

namespace {

using namespace tess;

// A job as listings show them: every common member that a listing reads or checks.
const char* const kListedJob =
    R"({"id":"00000001-0000-4000-8000-00000000abcd","group":"g","jobType":"MODEL_BATCH_JOB",)"
    R"("createdDate":"2021-03-10T14:05:00.123Z","lastModifiedDate":"2021-03-10T15:06:01.5+01:00","createdBy":"alice",)"
    R"("lastModifiedBy":"runtime","jobStatus":"RUNNING","jobResult":"SUCCESS","jobMessages":["Job created","done"],)"
    R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false,"jobRunTime":3600,"jobWaitTime":-2,)"
    R"("jobEndTime":1615385161,"lastUpdateFromRuntime":"2021-03-10T15:06:01Z","version":3,"inputData":[]})";

std::vector<std::string> Seeds() {
  benchdata::Lcg r(7);
  const std::string stored = benchdata::StoredModelJson(r, 1, 24);
  const std::string engine =
      R"({"id":"9d2c1b0a-8f7e-4d6c-b5a4-938271605f4e","engineType":"TESSARO_ENGINE","name":"py3","inputEndpoints":)"
      R"([{"endpointType":"REST","name":"in","port":8001,"roundtrip":true},{"endpointType":"KAFKA","topic":"t"}],)"
      R"("outputEndpoints":null,"tags":["prod"],"manifoldInfo":{"model":{"name":"m","attachments":null},"slots":[{"slot":0}]}})";
  const std::string inline_association =
      R"({"associationType":"PIPELINE","associationRole":"STEP","associationAssets":[{"a":1}],"_links":{},)"
      R"("inlineAssociatedModel":{"name":"outer","associatedModels":[{"z":1,"_links":{"self":{"href":"h"}},)"
      R"("inlineAssociatedModel":{"id":"m2"}},{"b":2},null]}})";
  const std::string snapshot = R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","group":"g","storedModel":)" + stored +
                               R"(,"modelMLCS":[{"s":1}],"metaData":{"tags":["t"]},"associatedModels":[)" +
                               inline_association + R"(],"targetRuntimes":[)" + engine + "]}";
  const std::string deployment = R"({"id":"3c6e0b8a-9c0a-4d1e-8f2b-5a6b7c8d9e0f","deployableModel":)" + snapshot +
                                 R"(,"engine":)" + engine + R"(,"state":"DEPLOYED","metaData":{"name":"d"}})";
  const std::string batch_job =
      R"({"id":"5e8c9a2b-1d3f-4a6b-9c8d-7e6f5a4b3c2d","jobType":"MODEL_BATCH_TEST_JOB","jobStatus":"RUNNING",)"
      R"("jobMessages":["a"],"jobParameters":{"x":[1.5,"y"]},"inputData":[{"assetType":"FILE","fileContent":"AAEC"}],)"
      R"("outputData":[{"assetType":"SQL","repositoryInfo":{"repositoryType":"SQL_REPOSITORY","connectionUri":"u"},)"
      R"("parameters":{"p":{"value":1,"index":0}}}],"model":)" +
      snapshot + R"(,"targetEngine":)" + engine + R"(,"modelWritesOutput":true})";
  return {
      stored,
      snapshot,
      deployment,
      inline_association,
      batch_job,
      R"({"jobType":"SAGEMAKER_TRANSFORM_JOB","transformJobName":"tj","sagemakerRepositoryInfo":{"repositoryType":"SAGEMAKER_REPO"},"environment":{"A":"1"},"creationTime":"2021-03-07T14:00:00+01:00","tags":[{"k":1}]})",
      R"({"jobType":"SAGEMAKER_TRAINING_JOB","hyperParameters":{"e":"1"},"enableNetworkIsolation":false,"trainingTimeInSeconds":5,"finalMetricDataList":[null]})",
      R"({"jobType":"DATAIKU_BATCH_JOB","dataikuId":"d","idataikuJobd":{"state":"DONE"}})",
      R"({"jobType":"JENKINS_JOB","buildParameters":{"A":["1"]},"jenkinsRuntime":{"jenkinsUrl":"u","password":"p"},"model":{"storedModel":null}})",
      kListedJob,
  };
}

// Pieces the mutator splices in: structure, keys the decoders look up, values of every type.
const char* const kTokens[] = {
    "null",
    "true",
    "false",
    "0",
    "-1",
    "1e400",
    "9223372036854775808",
    "\"\"",
    "[]",
    "{}",
    "[null]",
    "{\"a\":",
    "\"\\u0000\"",
    "\"\\ud800\"",
    "\"<&>\"",
    "\"\xe2\x80\xa8\"",
    "\xff",
    "\"FILE\"",
    "\"SOURCE_CODE\"",
    "\"SQL\"",
    "\"TESSARO_ENGINE\"",
    "\"SPARK_RUNTIME\"",
    "\"GIT_REPO\"",
    "\"MODEL_BATCH_JOB\"",
    "\"JENKINS_JOB\"",
    "\"jobType\":",
    "\"assetType\":",
    "\"engineType\":",
    "\"repositoryType\":",
    "\"endpointType\":",
    "\"modelAssets\":",
    "\"targetRuntimes\":",
    "\"engine\":",
    "\"repositoryInfo\":",
    "\"inlineAssociatedModel\":",
    "\"associatedModels\":",
    "\"_links\":",
    "\"inputData\":",
    "\"targetEngine\":",
    "\"storedModel\":",
    "\"model\":",
    "\"fileContent\":",
    "\"AAAA\"",
    "\"A===\"",
    "\"2021-03-07T14:05:00Z\"",
    "\"0f0e0d0c-0b0a-4908-8706-050403020100\"",
    ",",
    ":",
    "\"",
    "\\",
    "[",
    "]",
    "{",
    "}",
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 2654435761u + 1) {}
  uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  size_t Below(size_t n) { return n ? Next() % n : 0; }

 private:
  uint64_t s_;
};

std::string Mutate(std::string s, Rng& r) {
  const int steps = 1 + static_cast<int>(r.Below(4));
  for (int k = 0; k < steps; ++k) {
    size_t at = r.Below(s.size() + 1);
    switch (r.Below(8)) {
      case 0:  // flip a byte
        if (!s.empty()) s[r.Below(s.size())] = static_cast<char>(r.Next());
        break;
      case 1:  // remove a range
        if (!s.empty()) s.erase(at, 1 + r.Below(32));
        break;
      case 2:  // splice a token
        s.insert(at, kTokens[r.Below(std::size(kTokens))]);
        break;
      case 3: {  // duplicate a range elsewhere
        if (s.empty()) break;
        size_t from = r.Below(s.size());
        std::string piece = s.substr(from, 1 + r.Below(200));
        s.insert(r.Below(s.size() + 1), piece);
        break;
      }
      case 4:  // replace a value after a colon with a token of another type
        if (size_t c = s.find(':', at); c != std::string::npos) {
          size_t end = s.find_first_of(",}]", c + 1);
          if (end == std::string::npos) end = s.size();
          s.replace(c + 1, end - c - 1, kTokens[r.Below(12)]);
        }
        break;
      case 5:  // truncate
        s.resize(at);
        break;
      case 6:  // nest deeply
        s.insert(at, std::string(r.Below(3000), r.Below(2) ? '[' : '{'));
        break;
      default:  // change letter case of a run
        for (size_t i = at; i < s.size() && i < at + 16; ++i)
          if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
        break;
    }
  }
  return s;
}

[[noreturn]] void Die(const char* what, const std::string& input, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "FAIL: %s\ninput: %s\nfirst: %s\nsecond: %s\n", what, input.c_str(), a.c_str(), b.c_str());
  std::abort();
}

// Encodes what decoded, decodes that text and encodes again. The first re-encoding may
// still differ (an association's "associatedModel" is only ever filled from its inline
// form, so it is dropped once), the second may not.
template <class T>
std::optional<std::string> Reencode(const std::string& input, const std::string& text) {
  T record{};
  if (auto s = json::Unmarshal(text, record); !s) Die("encoded text does not decode", input, text, s.error().message);
  auto again = json::Marshal(record);
  if (!again) Die("decoded encoding does not encode", input, text, again.error().message);
  return *again;
}

template <class T>
void CheckRecord(const std::string& input) {
  T first{};
  if (!json::Unmarshal(input, first)) return;
  auto text = json::Marshal(first);
  if (!text) return;  // a raw value that is not JSON may refuse to encode; that is an error value
  auto second = Reencode<T>(input, *text);
  auto third = Reencode<T>(input, *second);
  if (*third != *second) Die("encoding is not stable", input, *second, *third);
}

bool CaseDuplicates(const json::Node& obj) {
  std::map<std::string, int> seen;
  for (const auto& m : obj.Members()) {
    std::string k(m.key);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (++seen[k] > 1) return true;
  }
  return false;
}

void CheckJob(const std::string& input) {
  auto job = job::UnmarshalJob(input);
  if (!job) return;
  auto text = json::Marshal(*job);
  if (!text) return;
  std::string previous = *text;
  for (int round = 0; round < 2; ++round) {
    auto again = job::UnmarshalJob(previous);
    if (!again) Die("encoded job does not decode", input, previous, again.error().message);
    auto encoded = json::Marshal(*again);
    if (!encoded) Die("decoded job does not encode", input, previous, encoded.error().message);
    if (round == 1 && *encoded != previous) Die("job encoding is not stable", input, previous, *encoded);
    previous = *encoded;
  }

  // The list decoder sees the members in key order; with keys that differ only in letter
  // case the last one read may then differ, as it would for the platform's own decoder.
  auto doc = json::Document::Parse(input);
  std::map<std::string, json::RawJson> members;
  if (doc && !CaseDuplicates((*doc)->root()) && json::Read((*doc)->root(), members)) {
    auto listed = job::JSONRawToJob(members);
    if (listed) {
      auto listed_text = json::Marshal(*listed);
      if (!listed_text || *listed_text != *text)
        Die("the two job decoders disagree", input, *text, listed_text.value_or("<error>"));
    }
  }
}

// What a listing shows of a job read in place, in a form to compare.
std::string Shown(const job::JobSummary& s) {
  auto date = [](const Timestamp& t) {
    return std::to_string(t.unix_seconds) + "." + std::to_string(t.nanos) + "@" + std::to_string(t.offset_seconds);
  };
  return s.id.String() + "|" + std::string(s.created_by) + "|" + std::string(s.type) + "|" + std::string(s.status) +
         "|" + date(s.created) + "|" + date(s.last_modified) + "|" + std::string(s.last_message);
}

// A job a listing reads in place decodes, and shows what its decoded common part shows; a
// listing's reader that read another job first reads it as one that reads it alone.
void CheckSummary(const std::string& input, const std::string& before) {
  auto doc = json::Document::Parse(input);
  if (!doc) return;
  const json::Node& element = (*doc)->root();
  job::JobSummary alone;
  const bool in_place = job::ReadSummary(element, alone);
  if (auto previous = json::Document::Parse(before)) {
    job::SummaryReader listing;
    job::JobSummary first, listed;
    listing.Read((*previous)->root(), first);
    if (listing.Read(element, listed) != in_place || (in_place && Shown(listed) != Shown(alone)))
      Die("a listing's reader reads a job otherwise", input, Shown(alone), Shown(listed));
  }
  if (!in_place) return;
  job::BaseJob common;
  if (!common.DecodeJson(element)) Die("a job read in place does not decode", input, Shown(alone), "");
  if (Shown(job::JobSummary::Of(common)) != Shown(alone))
    Die("a job read in place shows otherwise", input, Shown(job::JobSummary::Of(common)), Shown(alone));
}

// A record decodes through its type's table as through its field list: the same encoding,
// or the same error.
template <class T>
std::string DecodedThrough(const std::string& input, bool tables) {
  json::UseFieldTables(tables);
  T record{};
  auto s = json::Unmarshal(input, record);
  json::UseFieldTables(true);
  if (!s) return "error: " + s.error().message;
  auto text = json::Marshal(record);
  return text ? *text : "unencodable: " + text.error().message;
}

std::string JobThrough(const std::string& input, bool tables) {
  json::UseFieldTables(tables);
  auto job = job::UnmarshalJob(input);
  json::UseFieldTables(true);
  if (!job) return "error: " + job.error().message;
  auto text = json::Marshal(*job);
  return text ? *text : "unencodable: " + text.error().message;
}

template <class T>
void CheckTables(const std::string& input) {
  const std::string listed = DecodedThrough<T>(input, false);
  const std::string tabled = DecodedThrough<T>(input, true);
  if (listed != tabled) Die("the field table reads otherwise than the field list", input, listed, tabled);
}

void CheckAssociations(const std::string& input) {
  auto out = sdkutils::RemoveInlineAssociations(input);
  if (!out) return;
  auto again = sdkutils::RemoveInlineAssociations(*out);
  if (!again) Die("rewritten associations do not read back", input, *out, again.error().message);
}

// The walk of a listing, which asks for each next element while it reads one, sees every
// value as a plain walk does.
void CheckWalk(const std::string& input) {
  auto doc = json::Document::Parse(input);
  if (!doc) return;
  std::string ahead;
  testsupport::CompactWalkingAhead((*doc)->root(), ahead);
  const std::string compact = (*doc)->root().Compact();
  if (ahead != compact) Die("the walk ahead differs from the plain one", input, compact, ahead);
}

// Every key and string of a value, unescaped, in document order.
void Unescaped(const json::Node& n, std::string& out) {
  if (n.IsString()) {
    out += n.Str();
    out += '\0';
  } else if (n.IsArray()) {
    for (const json::Node& e : n.Elements()) Unescaped(e, out);
  } else if (n.IsObject()) {
    for (const auto& m : n.Members()) {
      out += m.key;
      out += '\0';
      Unescaped(m.value, out);
    }
  }
}

// However the text arrives, scanned for backslashes in pieces as the HTTP client reads it
// or not scanned at all, the reader gives the same verdict and the same values.
void CheckScan(const std::string& input) {
  auto unscanned = json::Document::ParseOwned(std::string(input));
  std::string body;
  // This CPU's kernels and the portable ones, on alternate inputs.
  json::EscapeScan scan(input.size() % 2 == 1 ? json::EscapeScan::Kernels::kPortable
                                              : json::EscapeScan::Kernels::kBest);
  const size_t piece = 1 + input.size() % 97;
  for (size_t at = 0; at < input.size(); at += piece) scan.Append(body, std::string_view(input).substr(at, piece));
  auto scanned = json::Document::ParseOwned(std::move(body), std::move(scan));
  const std::string want = unscanned ? "" : unscanned.error().message;
  const std::string got = scanned ? "" : scanned.error().message;
  if (want != got) Die("the scanned text reads otherwise", input, want, got);
  if (!unscanned) return;
  std::string a, b;
  Unescaped((*unscanned)->root(), a);
  Unescaped((*scanned)->root(), b);
  if (a != b) Die("the scanned text has other strings", input, a, b);
}

void RunOne(const std::string& input) {
  CheckScan(input);
  CheckWalk(input);
  CheckRecord<models::StoredModel>(input);
  CheckRecord<models::DeployableModel>(input);
  CheckRecord<models::DeployedModel>(input);
  CheckRecord<models::AssociatedModel>(input);
  CheckJob(input);
  CheckSummary(input, kListedJob);
  CheckAssociations(input);
  CheckTables<models::StoredModel>(input);
  CheckTables<models::DeployableModel>(input);
  CheckTables<models::DeployedModel>(input);
  CheckTables<models::AssociatedModel>(input);
  if (const std::string listed = JobThrough(input, false), tabled = JobThrough(input, true); listed != tabled)
    Die("the field table reads a job otherwise than the field list", input, listed, tabled);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  Rng rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  std::vector<std::string> pool = Seeds();
  for (const auto& s : pool) RunOne(s);
  const size_t seeds = pool.size();  // kept as they are
  const auto start = std::chrono::steady_clock::now();
  uint64_t runs = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::string input = Mutate(pool[rng.Below(pool.size())], rng);
    RunOne(input);
    ++runs;
    // Keep some mutants as parents so that mutations stack up.
    if (rng.Below(16) == 0) {
      if (pool.size() < 256)
        pool.push_back(std::move(input));
      else
        pool[seeds + rng.Below(pool.size() - seeds)] = std::move(input);
    }
  }
  std::printf("decode_fuzz: %llu inputs in %.0f s, no failure\n", static_cast<unsigned long long>(runs), seconds);
  return 0;
}
