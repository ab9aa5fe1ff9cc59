#include "sdk/clients/client.h"

#include <utility>

namespace tess::clients {

Result<JsonBody> JsonBody::Parse(std::string&& body, json::EscapeScan&& escapes) {
  auto doc = json::Document::ParseOwned(std::move(body), std::move(escapes));
  if (!doc) return Fail(doc.error());
  JsonBody out;
  std::string_view text = (*doc)->Text();
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  auto last = text.find_last_not_of(kSpace);
  out.text_ = text.substr(first, last - first + 1);
  out.doc_ = std::move(*doc);
  return out;
}

Result<JsonAnswer> Client::VerbJSON(std::string_view verb, const std::string& path, const Body& body,
                                    const std::optional<Headers>& headers) {
  json::EscapeScan escapes;
  auto answer = ExecuteVerbScanned(verb, path, body, headers, escapes);
  if (!answer) return Fail(answer.error());
  if (!answer->has_value()) return JsonAnswer();
  auto parsed = JsonBody::Parse(std::move(**answer), std::move(escapes));
  if (!parsed) return Fail(parsed.error());
  return JsonAnswer(std::move(*parsed));
}

Result<JsonObject> Client::ExecuteMultiPartPost(const std::string&, const std::string&,
                                                const std::map<std::string, std::string>&) {
  return Fail("uploads are not supported by this client");
}

}  // namespace tess::clients
