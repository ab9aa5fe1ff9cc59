#pragma once
// A value's compact text built by walking it the way a listing walks its records: at every
// value the next element is asked into cache first. Equal to Node::Compact() exactly when
// the hint leaves the walk alone.
#include <string>
#include <utility>

#include "json/reader.h"

namespace tess::testsupport {

inline void CompactWalkingAhead(const json::Node& n, std::string& out) {
  n.PrefetchNext();
  if (n.IsArray()) {
    out += '[';
    bool first = true;
    for (const json::Node& e : n.Elements()) {
      if (!std::exchange(first, false)) out += ',';
      CompactWalkingAhead(e, out);
    }
    out += ']';
  } else if (n.IsObject()) {
    out += '{';
    bool first = true;
    for (const auto& m : n.Members()) {
      if (!std::exchange(first, false)) out += ',';
      out += m.raw_key;
      out += ':';
      CompactWalkingAhead(m.value, out);
    }
    out += '}';
  } else {
    out += n.Raw();
  }
}

}  // namespace tess::testsupport
