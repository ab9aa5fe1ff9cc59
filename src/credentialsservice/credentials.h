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
class FieldList;
}  // namespace tess::json

namespace tess::credentialsservice {

inline constexpr std::string_view kStoreFileName = ".tess_s";
inline constexpr std::string_view kPassphraseEnv = "TESS_STORE_PASSPHRASE";
inline constexpr std::string_view kDefaultPassphrase = "tess-local-store";

struct TessaroSecrets {
  std::string Username;
  std::string Password;
  std::optional<std::map<std::string, std::string>> Secrets;  // null when absent
  std::string Token;                                          // the token record's JSON text; empty when none

  // Decoding changes only the fields the object holds.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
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

inline constexpr std::string_view kAlreadySet = "Username and password is already set. Use update command to change";
// Stores the pair unless one is stored already (then kAlreadySet), in one locked step.
Status AddUsernamePassword(const std::string& username, const std::string& password);
// Replaces the stored pair and drops the token, in one locked step, only while the stored
// pair is still `current` ("Username or password is incorrect" otherwise).
Status ReplaceUsernamePassword(const UsernamePassword& current, const UsernamePassword& next);
Status DeleteUsernamePassword();
Status VerifyUsernamePassword(const std::string& username, const std::string& password);

bool ExistToken();
Status DeleteToken();

// Token text as stored; GetToken/SaveToken (token.h) turn it into the client's token record.
Result<std::string> GetTokenText();
Status SaveTokenText(const std::string& text);
inline constexpr std::string_view kCredentialsChanged =
    "the stored user name or password changed while signing in; the token was not kept";
// Stores the token only while `user` is still the stored pair, in one locked step, so a
// token obtained for one user never ends up beside another user's credentials.
Status SaveTokenTextFor(const UsernamePassword& user, const std::string& text);

// "Username" -> {stored user name}, "Secret" -> names of the secrets; absent when the
// store cannot be read.
std::optional<std::map<std::string, std::vector<std::string>>> GetSecretNames();

// Start-up step: make sure a readable store exists. A missing store is created (never
// over one that appeared meanwhile), and one whose decrypted text is not a record is
// replaced by an empty one. Any other store (unreadable, not a regular file, too large,
// other passphrase, damaged) is left alone for the commands that read it to report.
// Write failures are ignored.
void EnsureStore();

}  // namespace tess::credentialsservice
