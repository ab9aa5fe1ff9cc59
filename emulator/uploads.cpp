// Uploads into the emulated bucket (/model-manage/api/uploadFile/<name>/).
#include "common/uuid.h"
#include "emulator.h"
#include "multipart.h"
#include "sdk/asset/classification.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// 512 shifted left by 20 is 536,870,912 bytes. The limit applies to the sum of all stored files,
// not to one upload.
constexpr int64_t kMaxBucketBytes = 512ll << 20;

Response Upload(Emulator& e, Ctx& c) {
  const std::string& name = c.Param(0);
  // The name becomes the last segment of the file's URL, so it must be exactly one plain segment.
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    return ErrorAnswer(400, "invalid upload name", c.req.path);
  auto form = ParseMultipart(c.req.Header("content-type"), c.req.body);
  if (!form) return ErrorAnswer(400, form.error().message, c.req.path);
  auto file = form->find("file");
  if (file == form->end() || !file->second.is_file)
    return ErrorAnswer(400, "the form has no file part \"file\"", c.req.path);
  std::string group = form->count("group") ? form->at("group").data : "";
  std::string path = form->count("path") ? form->at("path").data : "";
  std::string url = "s3://tessaro-emulator/" + (group.empty() ? "" : group + "/") + (path.empty() ? "" : path + "/") +
                    NewRandomUuid().String().substr(0, 8) + "/" + name;
  bool full = false;
  // The size check and the insert share one Write call and one connection. A full bucket is no
  // store failure, so the lambda returns Ok and reports it through the flag, which becomes a 413
  // instead of a StoreError.
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto used = w.BucketBytes();
    if (!used) return Fail(used.error());
    // A file that fills the bucket exactly to the limit is still accepted.
    if (*used + static_cast<int64_t>(file->second.data.size()) > kMaxBucketBytes) {
      full = true;
      return Ok();
    }
    return w.BucketPut(url, file->second.data);
  });
  if (!s) return StoreError(s.error());
  if (full) return ErrorAnswer(413, "the emulated bucket is full", c.req.path);
  Object repo{{"repositoryType", Value("S3_REPOSITORY")},
              {"host", Value("s3://tessaro-emulator")},
              {"secure", Value(false)},
              {"region", Value("local")}};
  Object asset{{"assetId", Value(NewRandomUuid().String())},
               {"name", Value(name)},
               {"assetType", Value("EXTERNAL_FILE")},
               {"assetRole", Value(asset::GetAssetRole(name))},
               {"repositoryInfo", Value(std::move(repo))},
               {"fileUrl", Value(url)},
               {"filename", Value(name)},
               {"fileFormat", Value(asset::FileNameToFileFormat(name))},
               {"fileSize", Value(static_cast<double>(file->second.data.size()))}};
  // The answer describes the file as an asset, but no asset record is written here; just the bytes
  // were stored.
  return JsonAnswer(200, Value(std::move(asset)));
}

}  // namespace

void AddUploadRoutes(Router& r, Emulator& e) {
  r.Add("POST", "/model-manage/api/uploadFile/{name}", [&e](Ctx& c) { return Upload(e, c); });
}

}  // namespace tess::emulator
