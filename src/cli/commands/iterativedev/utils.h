#pragma once
// Assembling a model, its job inputs and outputs from local files, without the catalogue.
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "sdk/asset/asset.h"
#include "sdk/models/stored_model.h"

namespace tess::commands::iterativedev {

Result<models::StoredModel> getStoredModel(const std::string& primarySource);
// The primary source first, then further files and directories.
Result<models::StoredModel> createStoredModel(const std::vector<std::string>& modelFilePaths,
                                              const std::vector<std::string>& inputSchemaPaths,
                                              const std::vector<std::string>& outputSchemaPaths);
Result<asset::AssetArray> loadAssets(const std::vector<std::string>& filePaths);
Result<std::unique_ptr<asset::FileAsset>> loadFileAsset(const std::string& localFilePath);
// Creates or empties each file; the descriptors stay open until the process ends.
Result<std::vector<int>> createOutputFiles(const std::vector<std::string>& filePaths);
struct JobArgs {
  models::StoredModel model;
  asset::AssetArray inputs;
  asset::AssetArray outputs;
};
Result<JobArgs> processJobArgs(const std::vector<std::string>& modelFilePaths,
                               const std::vector<std::string>& inputSchemaPaths,
                               const std::vector<std::string>& outputSchemaPaths,
                               const std::vector<std::string>& jobInputFiles,
                               const std::vector<std::string>& jobOutputFiles);
// The source-code asset marked as the primary model source, or nullptr.
const asset::SourceCodeAsset* PrimarySource(const models::StoredModel& model);

}  // namespace tess::commands::iterativedev
