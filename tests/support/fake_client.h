#pragma once
// An in-process platform client for service tests: answers by "VERB path" from a map and
// records what was asked. Anything unscripted is the platform's 404.
#include <map>
#include <string>
#include <vector>

#include "sdk/clients/client.h"

namespace tess::testsupport {

struct FakeClient : clients::Client {
  std::map<std::string, std::string> answers;  // "GET /model-manage/..." -> body
  std::vector<std::string> asked;

  Result<clients::Answer> ExecuteVerb(std::string_view verb, const std::string& path, const clients::Body&,
                                      const std::optional<clients::Headers>&) override {
    asked.push_back(std::string(verb) + " " + path);
    auto it = answers.find(asked.back());
    if (it == answers.end()) return Fail("Unable to complete request:\nRequested resource not found");
    return clients::Answer(it->second);
  }
  Status CheckModelManage() override { return Ok(); }
};

}  // namespace tess::testsupport
