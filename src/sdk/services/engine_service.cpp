// Engines on the model-manage REST resources.
#include "sdk/services/hal.h"
#include "sdk/services/paging.h"
#include "sdk/services/path_builder.h"
#include "sdk/services/service.h"

namespace tess::services {
namespace {

constexpr std::string_view kEngines = "/model-manage/api/engines";
constexpr std::string_view kEngineMessage = "Unable to get engine:";

}  // namespace

// Success with an empty Owned means that the answer had no body, so callers must test the pointer
// as well as the result.
Result<Owned<engines::Engine>> Service::GetEngineByName(std::string_view name) {
  if (auto st = client_->CheckModelManage(); !st) return Fail(Wrap(kEngineMessage, st.error()));
  PathBuilder path(std::string(kEngines) + "/search/findDistinctByName");
  path.Query("engineName", name);
  auto answer = client_->GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  if (!*answer) return Owned<engines::Engine>();
  auto engine = engines::UnmarshalEngine((*answer)->root());
  if (!engine) return Fail(AnswerError("the engine", engine.error()));
  return engine;
}

Result<engines::EngineArray> Service::GetEnginesByTag(std::string_view tag) {
  // The page limits are read before the first request, so a bad setting fails without any traffic.
  auto bound = PageBound::FromEnvironment("engines");
  if (!bound) return Fail(Wrap(kEngineMessage, bound.error()));
  if (auto st = client_->CheckModelManage(); !st) return Fail(Wrap(kEngineMessage, st.error()));
  engines::EngineArray result;
  // The loop ends at the first page without engines: with two filled pages, pages 0, 1 and 2 are
  // requested.
  for (int64_t page = 0;; ++page) {
    // This check gets the page number and the count so far, and it is what can stop a listing
    // whose pages never run empty.
    if (auto st = bound->Before(page, result.size()); !st) return Fail(Wrap(kEngineMessage, st.error()));
    PathBuilder path(std::string(kEngines) + "/search/findAllByTagsContains");
    path.Query("tag", tag).Query("page", page);
    auto answer = client_->GetJSON(path.str());
    if (!answer) return Fail(answer.error());
    auto list = EmbeddedList(*answer, "engines");
    if (!list) return Fail(list.error());
    if (!*list || (*list)->Size() == 0) break;
    for (const json::Node& e : (*list)->Elements()) {
      auto engine = engines::UnmarshalEngine(e);
      // One unreadable engine fails the whole call, and those already collected are dropped.
      if (!engine) return Fail(AnswerError("engines", engine.error()));
      result.push_back(std::move(*engine));
    }
  }
  return result;
}

}  // namespace tess::services
