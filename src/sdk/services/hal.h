#pragma once
// Reading the platform's list answers: an object whose "_embedded" object holds the records
// under the resource's name. Links and page information are ignored.
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/decode.h"
#include "sdk/clients/client.h"

namespace tess::services {

// The array node under _embedded.<key>, or nullptr when the answer has no body, no
// "_embedded" or no such key (an empty list).
Result<const json::Node*> EmbeddedList(const clients::JsonAnswer& answer, std::string_view key);

// Decodes every element with json::Read, in the answer's order.
template <class T>
Result<std::vector<T>> ReadList(const clients::JsonAnswer& answer, std::string_view key) {
  auto list = EmbeddedList(answer, key);
  if (!list) return Fail(list.error());
  std::vector<T> out;
  if (*list == nullptr) return out;
  if (auto s = json::Read(**list, out); !s) return Fail(s.error());
  return out;
}

// One record from a single-record answer; an answer without a body is an error naming it.
template <class T>
Status ReadRecord(const clients::JsonAnswer& answer, T& out, std::string_view what) {
  if (!answer) return Fail(std::string("empty answer while reading ") + std::string(what));
  return json::Read(answer->root(), out);
}

}  // namespace tess::services
