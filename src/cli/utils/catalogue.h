#pragma once
// Small pieces shared by the catalogue commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/utils/print_json.h"

#include "common/error.h"
#include "common/uuid.h"

namespace tess::cliutils {

// The UUID when the text is one in any of its usual forms.
std::optional<Uuid> AsUuid(std::string_view text);

// "label value": labels end in a blank, so two blanks stand before the value.
void PrintLabelled(std::string_view label, std::string_view value);

// {"ID":"<id>"} and a line break.
Status PrintIDObject(const std::string& id);

// The text of an ID that may be missing ("" then).
inline std::string IdText(const std::optional<Uuid>& id) { return id ? id->String() : ""; }

// The end of a listing, newest record first: its ID alone (`id_only`, after `id_label`),
// that record alone (`recent`) or all of them; as JSON or through `print_table`.
template <class T, class PrintTable>
Status PrintNewestOrAll(std::vector<T>& list, bool json_output, bool id_only, bool recent, std::string_view id_label,
                        PrintTable print_table) {
  if (id_only) {
    if (json_output) return PrintIDObject(IdText(list.front().ID));
    PrintLabelled(id_label, IdText(list.front().ID));
    return Ok();
  }
  if (recent) {
    if (json_output) return PrintJSON(list.front());
    list.resize(1);
  } else if (json_output) {
    return PrintJSON(list);
  }
  print_table(list);
  return Ok();
}

// The value re-formatted with three spaces per level, members in the order given; "<", ">"
// and "&" in strings escaped.
Result<std::string> IndentJSON(std::string_view text);

}  // namespace tess::cliutils
