#pragma once
// The encrypted credential store ".tess_s" in the home directory: the platform user name
// and password, further named secrets and the last OAuth2 token. Every operation reads the
// file afresh and, when it changes something, writes it whole.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tess::json {
class Writer;
class Node;
}  // namespace tess::json

namespace tess::credentialsservice {

inline constexpr std::string_view kStoreFileName = ".tess_s";
inline constexpr std::string_view kPassphraseEnv = "TESS_STORE_PASSPHRASE";
inline constexpr std::string_view kDefaultPassphrase = "tess-local-store";

struct TessaroSecrets {
  std::string Username;
  std::string Password;
  std::optional<std::map<std::string, std::string>> Secrets;  // null when absent
  std::string Token;  // the token record's JSON text; empty when none

  void WriteJson(json::Writer& w) const;
  Status DecodeJson(const json::Node& n);
};

// The passphrase in force: TESS_STORE_PASSPHRASE when set and non-empty, else the default.
std::string StorePassphrase();

// Lower-case MD5 hex of the passphrase; its 32 ASCII bytes are the AES-256 key.
std::string createHash(std::string_view passphrase);

// nonce (12) || ciphertext || tag (16), AES-256-GCM without additional data.
Result<std::string> encrypt(std::string_view data, std::string_view passphrase);
Result<std::string> decrypt(std::string_view data, std::string_view passphrase);

Result<TessaroSecrets> getCreds();
Status saveCreds(const TessaroSecrets& record);

struct UsernamePassword {
  std::string Username;
  std::string Password;
};

bool ExistUsernamePassword();
Result<UsernamePassword> GetUsernamePassword();
Status SaveUsernamePassword(const std::string& username, const std::string& password);
Status UpdateUserNamePassword(const std::string& username, const std::string& password);
Status DeleteUsernamePassword();
Status VerifyUsernamePassword(const std::string& username, const std::string& password);

bool ExistToken();
Status DeleteToken();

// Token text as stored; GetToken/SaveToken (token.h) turn it into the client's token record.
Result<std::string> GetTokenText();
Status SaveTokenText(const std::string& text);

// "Username" -> {stored user name}, "Secret" -> names of the secrets; absent when the
// store cannot be read.
std::optional<std::map<std::string, std::vector<std::string>>> GetSecretNames();

// Start-up step: make sure a readable store exists. A missing store, or one whose
// decrypted text is not a record, is replaced by an empty one; a store that cannot be
// decrypted (other passphrase, damaged) is left alone. Write failures are ignored.
void EnsureStore();

}  // namespace tess::credentialsservice
