// Job service operations in-process, over the fake platform client.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/services/service.h"
#include "support/fake_client.h"

namespace tess::services {
namespace {

TEST(JobService, AJobThatCannotBeEncodedEndsTheProcessBeforeAnythingIsSent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fake = std::make_shared<testsupport::FakeClient>();
  Service service(fake);
  auto j = job::NewModelBatchJob();
  j->ModelRawJson = json::RawJson::FromUnchecked("{not json");
  // The fake answers nothing: had a request been sent, the error would be returned instead.
  EXPECT_EXIT((void)service.Add(*j), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Issue while marshalling job to JSON\n$");
}

}  // namespace
}  // namespace tess::services
