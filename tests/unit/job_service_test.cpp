// Job service operations in-process, over the fake platform client.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/services/service.h"
#include "support/fake_client.h"

namespace tess::services {
namespace {

// Fatal: the command ends on it as the logger's fatal call would.
TEST(JobService, AJobThatCannotBeEncodedIsFatalBeforeAnythingIsSent) {
  auto fake = std::make_shared<testsupport::FakeClient>();
  Service service(fake);
  auto j = job::NewModelBatchJob();
  j->ModelRawJson = json::RawJson::FromUnchecked("{not json");
  auto added = service.Add(*j);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().fatal);
  EXPECT_EQ(added.error().exit_status, 1);
  EXPECT_EQ(added.error().message, "Issue while marshalling job to JSON");
  EXPECT_TRUE(fake->asked.empty());
}

}  // namespace
}  // namespace tess::services
