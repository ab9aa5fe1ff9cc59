#pragma once
// What a file is, judged from its name alone: its asset role and its file format; and the
// entry functions that comment tags mark in source code. Model types live in
// sdk/models/model_type.h.
//
// The extension of a name is the tail of its last path element from the last "." on,
// dot included ("a/b.tar.gz" -> ".gz"), or empty when that element has no dot.
#include <optional>
#include <string>
#include <string_view>

namespace tess::asset {

// The extension of fileName as defined above.
std::string_view FileExtension(std::string_view fileName);

// The name rule, else the extension rule.
std::string GetAssetRole(std::string_view fileName);
// By the whole name without its extension, with case; "UNKNOWN" otherwise.
std::string FileNameToAssetRole(std::string_view fileName);
// By the (lower-cased) extension of the argument; ".py" and "model.py" agree.
std::string FileExtensionToRole(std::string_view fileNameWithExtension);
// "CSV", "PKL", "TAR", "ZIP", "GZIP", "JSON" or "UNKNOWN".
std::string FileNameToFileFormat(std::string_view fileName);

// The name of the function that the tag marks, or nothing. The tag is put into the
// pattern as it is, so its dots match any character.
std::optional<std::string> GetTaggedPythonFunction(std::string_view code, std::string_view tag);
std::optional<std::string> GetTaggedRFunction(std::string_view code, std::string_view tag);

}  // namespace tess::asset
