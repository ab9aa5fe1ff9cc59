// Service operations against an in-process fake of the platform client: the path each one
// builds and how it reads the answer, without a server.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/services/service.h"
#include "support/fake_client.h"

namespace tess::testsupport {
namespace {

TEST(ServiceWithFakeClient, NamesAreOneQueryValueAndAnEmptyListIsNotFound) {
  auto fake = std::make_shared<FakeClient>();
  const std::string path =
      "/model-manage/api/storedModels/search/findAllByModelMetaDataName?modelName=a%26b%20c%2Fd&size=1000&sort="
      "lastModifiedDate,desc";
  fake->answers["GET " + path] = R"({"_embedded":{"storedModels":[]}})";
  services::Service service(fake);
  auto got = service.GetStoredModelByName("a&b c/d");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "No models found with name: a&b c/d");
  EXPECT_EQ(fake->asked, std::vector<std::string>{"GET " + path});
}

}  // namespace
}  // namespace tess::testsupport
