#pragma once
// The table forms of models and assets that the commands print; the records themselves
// hold only data and JSON.
#include <string>

#include "sdk/asset/asset.h"
#include "sdk/models/associated_model.h"
#include "sdk/models/model.h"
#include "sdk/models/stored_model.h"

namespace tess::cliutils {

// The "Model Information" table.
std::string ModelTable(const models::Model& m);

// The "Associated Model Information" table.
std::string AssociatedModelTable(const models::AssociatedModel& a);

// The text listing of source files and attachments, one table per kind.
std::string AssetTables(const asset::AssetArray& assets);

// "Stored Model ID: <id>\n", the model table, then the asset listing.
std::string StoredModelText(const models::StoredModel& m);

}  // namespace tess::cliutils
