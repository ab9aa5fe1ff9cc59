#pragma once
// Checks and splitting of URLs given by the user for assets. URLs are parsed as RFC 3986
// references; the scheme is compared in lower case; a text without a scheme parses but has
// an empty scheme.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess::netutils {

struct ParsedURL {
  std::string scheme;  // lower case; empty for a relative reference
  bool has_user_info = false;
  std::string user_info;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // text, possibly empty
  std::string path;       // percent-escapes decoded
  std::string canonical;  // the text with its scheme in lower case
};

// The parser's verdict on the text: `parse "text": invalid URL` style errors.
Result<ParsedURL> ParseURL(std::string_view text);

// True when the text parses and its scheme is s3, s3a, s3n, http or https.
bool ValidateExternalFileAssetURL(std::string_view url);
// True when the text parses and its scheme is db2, mysql, sqlserver or snowflakedsiidriver.
bool ValidSQLConnectionString(std::string_view url);
// True when the text parses and its scheme is hdfs.
bool ValidHDFSAssetURL(std::string_view url);
// True when the text parses.
bool IsValidURL(std::string_view url);

struct ExternalFileAssetURLTokens {
  std::string protocol;
  std::string domain;
  std::string port;
  std::string filePath;
};
// Refuses user information: "cannot store credentials with the url for ExternalFileAsset".
Result<ExternalFileAssetURLTokens> GetExternalFileAssetURLTokens(std::string_view url);

}  // namespace tess::netutils
