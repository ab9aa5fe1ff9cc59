/*
 * Pairs each JSON key of a changed file with its member, in one list shared by writing and
 * decoding.
 */
#include "sdk/gitdiff/gitdiff.h"

namespace tess::gitdiff {

template <class Self>
void GitDiffEntry::ListFields(Self& r, json::FieldList& f) {
  f.Omit("oldPath", r.OldPath).Omit("newPath", r.NewPath).Omit("changeType", r.ChangeType).Omit("oldId", r.OldID);
  f.Omit("newId", r.NewID).Omit("diff", r.Diff).Omit("author", r.Author).Omit("authorEmail", r.AuthorEmail);
  f.Omit("committer", r.Committer).Omit("committerEmail", r.CommitterEmail);
}
// Decoding needs the mutable form and writing the const one.
template void GitDiffEntry::ListFields(GitDiffEntry&, json::FieldList&);
template void GitDiffEntry::ListFields(const GitDiffEntry&, json::FieldList&);

}  // namespace tess::gitdiff
