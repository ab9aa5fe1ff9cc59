// Job service operations in-process, over a client that answers from memory.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/services/service.h"

namespace tess::services {
namespace {

// Healthy; every request fails the process with status 2, so that sending one shows.
class NoRequests : public clients::Client {
 public:
  Status CheckModelManage() override { return Ok(); }
  Result<clients::Answer> ExecuteGet(const std::string&, const clients::Body&,
                                     const std::optional<clients::Headers>&) override { Sent(); }
  Result<clients::JsonObject> ExecuteMultiPartPost(const std::string&, const std::string&,
                                                   const std::map<std::string, std::string>&) override { Sent(); }
  Result<clients::Answer> ExecutePatch(const std::string&, const clients::Body&,
                                       const std::optional<clients::Headers>&) override { Sent(); }
  Result<clients::Answer> ExecutePost(const std::string&, const clients::Body&,
                                      const std::optional<clients::Headers>&) override { Sent(); }
  Result<clients::Answer> ExecutePut(const std::string&, const clients::Body&,
                                     const std::optional<clients::Headers>&) override { Sent(); }
  std::shared_ptr<clients::HttpClient> GetClient() const override { return nullptr; }
  std::string GetHost() const override { return "http://127.0.0.1:1"; }
  Result<clients::JsonAnswer> GetJSON(const std::string&, const clients::Body&,
                                      const std::optional<clients::Headers>&) override { Sent(); }
  bool IsSecured() override { return false; }
  Result<clients::JsonAnswer> PatchJSON(const std::string&, const clients::Body&,
                                        const std::optional<clients::Headers>&) override { Sent(); }
  Result<clients::JsonAnswer> PostJSON(const std::string&, const clients::Body&,
                                       const std::optional<clients::Headers>&) override { Sent(); }
  Result<clients::JsonAnswer> PutJSON(const std::string&, const clients::Body&,
                                      const std::optional<clients::Headers>&) override { Sent(); }
  void SetClient(std::shared_ptr<clients::HttpClient>) override {}
  Status VerifyHost() override { return Ok(); }
  Status init() override { return Ok(); }

 private:
  [[noreturn]] static void Sent() { std::_Exit(2); }
};

TEST(JobService, AJobThatCannotBeEncodedEndsTheProcessBeforeAnythingIsSent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Service service(std::make_shared<NoRequests>());
  auto j = job::NewModelBatchJob();
  j->ModelRawJson = json::RawJson::FromUnchecked("{not json");
  EXPECT_EXIT((void)service.Add(*j), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Issue while marshalling job to JSON\n$");
}

}  // namespace
}  // namespace tess::services
