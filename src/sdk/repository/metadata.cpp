#include "sdk/repository/metadata.h"

namespace tess::repository {

void MetaData::JsonFields(json::FieldList& f) const {
  f.Omit("custom", Custom).Omit("tags", Tags).Omit("name", Name).Omit("description", Description);
  f.Omit("expirationDate", ExpirationDate);
}

}  // namespace tess::repository
