#pragma once
// --ojson output: the value as compact JSON and a line break on standard output.
#include <ostream>

#include "common/error.h"
#include "common/io.h"
#include "json/writer.h"

namespace tess::cliutils {

template <class T>
Status PrintJSON(const T& value) {
  auto text = json::Marshal(value);
  if (!text) return Fail(text.error());
  Out() << *text << '\n';
  return Ok();
}

}  // namespace tess::cliutils
