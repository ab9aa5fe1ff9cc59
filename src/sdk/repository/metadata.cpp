/*
 * Lists the shared metadata fields once for writing and reading; deriving records put this list
 * first, so its order and length shape theirs too.
 */
#include "sdk/repository/metadata.h"

namespace tess::repository {

template <class Self>
void MetaData::ListFields(Self& r, json::FieldList& f) {
  f.Omit("custom", r.Custom).Omit("tags", r.Tags).Omit("name", r.Name).Omit("description", r.Description);
  f.Omit("expirationDate", r.ExpirationDate);
}
template void MetaData::ListFields(MetaData&, json::FieldList&);
template void MetaData::ListFields(const MetaData&, json::FieldList&);

}  // namespace tess::repository
