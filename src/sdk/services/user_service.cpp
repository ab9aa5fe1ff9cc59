// The signed-in user's information.
#include "sdk/services/hal.h"
#include "sdk/services/service.h"

namespace tess::services {

Result<userinfo::UserInfo> Service::GetUserInfo() {
  // This check comes before the request: when it fails, the user record is not fetched and the
  // error gets a prefix that later errors lack.
  if (auto st = client_->CheckModelManage(); !st) return Fail(Wrap("Unable to get user information:", st.error()));
  auto answer = client_->GetJSON("/model-manage/api/userInfo");
  if (!answer) return Fail(answer.error());
  userinfo::UserInfo info;
  if (auto st = ReadRecord(*answer, info, "the user information"); !st) return Fail(st.error());
  return info;
}

}  // namespace tess::services
