#pragma once
// Reading the platform's list answers: an object whose "_embedded" object holds the records
// under the resource's name. Links and page information are ignored.
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/decode.h"
#include "sdk/clients/client.h"

namespace tess::services {

// The array node under _embedded.<key>, or nothing when the answer has no body, no
// "_embedded" or no such key (an empty list).
Result<std::optional<json::Node>> EmbeddedList(const clients::JsonAnswer& answer, std::string_view key);

// "Unable to read <what> from the answer:" and the decoding error: an answer that is not
// the expected JSON names what was being read.
Error AnswerError(std::string_view what, const Error& cause);

// Decodes every element with json::Read, in the answer's order.
template <class T>
Result<std::vector<T>> ReadList(const clients::JsonAnswer& answer, std::string_view key) {
  auto list = EmbeddedList(answer, key);
  if (!list) return Fail(list.error());
  std::vector<T> out;
  if (!*list) return out;
  if (auto s = json::Read(**list, out); !s) return Fail(AnswerError(key, s.error()));
  return out;
}

// One record from a single-record answer; an answer without a body is an error too.
template <class T>
Status ReadRecord(const clients::JsonAnswer& answer, T& out, std::string_view what) {
  if (!answer) return Fail(AnswerError(what, Error{"unexpected end of JSON input"}));
  if (auto s = json::Read(answer->root(), out); !s) return Fail(AnswerError(what, s.error()));
  return Ok();
}

}  // namespace tess::services
