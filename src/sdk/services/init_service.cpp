/*
 * Checks a platform URL and passes the connection settings between the service's client and the
 * settings file.
 */
#include <uriparser/Uri.h>

#include "sdk/clients/tess_client.h"
#include "sdk/services/service.h"

namespace tess::services {
namespace {

bool ParsesAsUrl(const std::string& text) {
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &error_pos) != URI_SUCCESS) return false;
  // Only success matters, but the parser allocated memory for the parts, which must be released.
  uriFreeUriMembersA(&uri);
  return true;
}

}  // namespace

Status Service::VerifyTessURL(std::string_view url) {
  // One trailing slash is dropped for the syntax check; VerifyHost takes no URL and relies on the
  // client's own state.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (!ParsesAsUrl(std::string(url))) return Fail("Invalid URL provided (URL should be provided with HTTP scheme)");
  return client_->VerifyHost();
}

Result<bool> Service::IsSecured() { return client_->IsSecured(); }

Status Service::SaveConfig() {
  // The settings are the concrete client's record (Host, Secured); the interface has no
  // getter for the secured flag.
  const auto* tess = dynamic_cast<const clients::TessClient*>(client_.get());
  // The cast gives null for any other client implementation, and then nothing is saved.
  if (tess == nullptr) return Fail("Unable to encode the connection settings: not a platform client");
  return clients::SaveSettings(*tess);
}

Result<std::string> Service::ShowConfig() { return clients::ReadSettingsFile(); }

}  // namespace tess::services
