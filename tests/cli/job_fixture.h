#pragma once
// A platform for the job commands: the catalogue fixture's strict server plus job records,
// job pages and the parts of a posted job.
#include <string>
#include <vector>

#include "cli/catalogue_fixture.h"
#include "json/reader.h"

namespace tess::job_test {

using namespace tess::catalogue_test;

inline constexpr const char* kJobs = "/model-manage/api/jobs";

// The page request of `job ls`.
inline std::string JobPage(int page) {
  return std::string(kJobs) + "?size=1000&page=" + std::to_string(page) + "&sort=CreatedDate.desc";
}

inline std::string JobJson(const std::string& id, const std::string& status, const std::string& extra = "",
                           const std::string& type = "MODEL_BATCH_JOB") {
  return R"({"id":")" + id + R"(","jobType":")" + type + R"(","createdBy":"alice","jobStatus":")" + status +
         R"(","jobResult":"UNKNOWN","createdDate":"2021-03-07T14:05:00Z","lastModifiedDate":"2021-03-07T15:06:01Z")" +
         extra + "}";
}

// Top-level member names of a JSON object, in order.
inline std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> keys;
  auto doc = json::Document::Parse(text);
  if (!doc || !(*doc)->root().IsObject()) return {"<not an object>"};
  for (const auto& m : (*doc)->root().Members()) keys.emplace_back(m.key);
  return keys;
}

// One member of a JSON object, compact; "" when absent.
inline std::string Member(const std::string& text, const std::string& key) {
  auto doc = json::Document::Parse(text);
  if (!doc) return "<invalid>";
  auto n = (*doc)->root().Find(key);
  return n ? n->Compact() : "";
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace tess::job_test
