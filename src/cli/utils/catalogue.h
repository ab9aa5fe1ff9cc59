#pragma once
// Small pieces shared by the catalogue commands.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/uuid.h"

namespace tess::cliutils {

// The UUID when the text is one in any of its usual forms.
std::optional<Uuid> AsUuid(std::string_view text);

// "label value": labels end in a blank, so two blanks stand before the value.
void PrintLabelled(std::string_view label, std::string_view value);

// {"ID":"<id>"} and a line break.
Status PrintIDObject(const std::string& id);

// The value re-formatted with three spaces per level, members in the order given; "<", ">"
// and "&" in strings escaped.
Result<std::string> IndentJSON(std::string_view text);

}  // namespace tess::cliutils
