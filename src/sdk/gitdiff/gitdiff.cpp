#include "sdk/gitdiff/gitdiff.h"

#include "json/decode.h"

namespace tess::gitdiff {

void GitDiffEntry::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("oldPath", OldPath)
      .OmitEmpty("newPath", NewPath)
      .OmitEmpty("changeType", ChangeType)
      .OmitEmpty("oldId", OldID)
      .OmitEmpty("newId", NewID)
      .OmitEmpty("diff", Diff)
      .OmitEmpty("author", Author)
      .OmitEmpty("authorEmail", AuthorEmail)
      .OmitEmpty("committer", Committer)
      .OmitEmpty("committerEmail", CommitterEmail);
}

Status GitDiffEntry::DecodeJson(const json::Node& n) {
  return json::DecodeObject(n,
                            {{"oldPath", OldPath},
                             {"newPath", NewPath},
                             {"changeType", ChangeType},
                             {"oldId", OldID},
                             {"newId", NewID},
                             {"diff", Diff},
                             {"author", Author},
                             {"authorEmail", AuthorEmail},
                             {"committer", Committer},
                             {"committerEmail", CommitterEmail}},
                            "GitDiffEntry");
}

}  // namespace tess::gitdiff
