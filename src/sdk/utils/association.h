#pragma once
// The platform hands associations out "inline" (the associated model embedded, with its
// HAL links) but only takes them back in the plain form. These helpers do that rewriting on
// JSON text, so that a stored model or snapshot read by ID can be sent back unchanged
// otherwise.
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/raw.h"
#include "json/reader.h"

namespace tess::sdkutils {

// Rewrites the value of an association's "inlineAssociatedModel": in each element of its
// "associatedModels" that carries a non-null "inlineAssociatedModel", that value becomes
// "associatedModel" and "_links" and "inlineAssociatedModel" are dropped. Objects come out
// with their keys in byte order and their values compact. Without an "associatedModels"
// list the object is only re-encoded.
Result<json::RawJson> InlineAssociatedModelToRaw(const json::Node& inline_model);

// Reduces every element of the object's "associatedModels" to the five members
// "associationType", "associationRole", "associationAssets", "schedules" and
// "associatedModel" (the latter taken from the inline model), then re-encodes the object
// with its keys in byte order. An object without associations is returned byte for byte.
Result<std::string> RemoveInlineAssociations(std::string_view raw);
// The same on a document already parsed from raw.
Result<std::string> RemoveInlineAssociations(const json::Node& root, std::string_view raw);

}  // namespace tess::sdkutils
