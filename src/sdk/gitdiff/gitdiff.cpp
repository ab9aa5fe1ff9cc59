#include "sdk/gitdiff/gitdiff.h"

namespace tess::gitdiff {

void GitDiffEntry::JsonFields(json::FieldList& f) const {
  f.Omit("oldPath", OldPath).Omit("newPath", NewPath).Omit("changeType", ChangeType).Omit("oldId", OldID);
  f.Omit("newId", NewID).Omit("diff", Diff).Omit("author", Author).Omit("authorEmail", AuthorEmail);
  f.Omit("committer", Committer).Omit("committerEmail", CommitterEmail);
}

}  // namespace tess::gitdiff
