#pragma once
// Flag values of the commands. One command runs per process, so commands that offer a flag
// of the same meaning bind the same variable (for example `uploadInputFlag` is --upload of
// `asset add` and --upload-input of `job create`). Each variable is defined in the source
// file of the command group that owns it.
#include <cstdint>
#include <string>
#include <vector>

namespace tess::commands {

// Shared by every command that offers --verbose/-V and --ojson (root).
extern bool verboseFlag;
extern bool jsonOutput;

// credentials
extern std::string usernameFlag, passwordFlag;
extern std::string currentUsernameFlag, newUsernameFlag, currentPasswordFlag, newPasswordFlag;

// model (recentFlag and IDFlag are also bound by `snapshot ls` and `deployment ls`)
extern std::string assetDirFlag, schemaIn, schemaOut, groupName;
extern bool inputSchemaCheckOff, outputSchemaCheckOff, schemaCheckOff;
extern std::string scoreFunction, initFunction, metricsFunction, trainingFunction;
extern bool recentFlag, IDFlag;

// asset (the input/output ones are also bound by `job create`)
extern bool uploadInputFlag, externalInputFlag, sqlInputFlag, sqlOutputFlag, hdfsInputFlag, forceFlag;
extern std::string inputRegionFlag, inputQueryStringFlag, assetNameFlag;
extern std::vector<std::string> inputSQLParamsFlag;
extern bool assetRoleModelSourceFlag, assetRoleTrainingDataFlag, assetRoleTestDataFlag,
    assetRoleComparatorDataFlag, assetRoleWightsFileFlag, assetRoleModelBinaryFlag,
    assetRoleTestResuleCompFlag;

// snapshot (groupNameFlag is also bound by `job create`)
extern std::vector<std::string> tagsFlag, enginesFlag, engineTagsFlag;
extern std::string snapshotNameFlag, groupNameFlag, copyAssociationsFlag;

// deployment
extern std::string stateFlag, tagFlag, snapshotTagFlag;
extern bool batchDeploymentFlag, persistentDeploymentFlag;

// mlc
extern std::string fileFlag, bodyFlag;

// job create
extern bool inputSecuredFlag, uploadOutputFlag, externalOutputFlag, outputSecuredFlag, hdfsOutputFlag;
extern std::string outputRegionFlag, outputQueryStringFlag, engineFlag;
extern std::vector<std::string> outputSQLParamsFlag;
extern bool inputSchemaCheckFlag, outputSchemaCheckFlag, schemaCheckFlag;
extern bool enforceDeployedFlag, testJobFlag, trainingJobFlag;

}  // namespace tess::commands
