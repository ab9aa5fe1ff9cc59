#include "credentialsservice/credentials.h"

#include <nettle/gcm.h>
#include <nettle/md5.h>
#include <nettle/memops.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/encoding.h"
#include "sdk/utils/homefile.h"
#include "json/decode.h"
#include "json/writer.h"

namespace tess::credentialsservice {
namespace {

using sdkutils::CreateFileIfMissing;
using sdkutils::HomeFileLock;
using sdkutils::HomeFilePath;
using sdkutils::ReadWholeFile;
using sdkutils::ReplaceFile;


constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// What reading the store found; the start-up step needs to tell these apart.
enum class ReadOutcome { Ok, Missing, Unreadable, Undecryptable, NotARecord };

struct Loaded {
  ReadOutcome outcome = ReadOutcome::Ok;
  TessaroSecrets record;
  Error error;
};

Loaded Load() {
  Loaded l;
  auto path = HomeFilePath(kStoreFileName);
  if (!path) {
    l.outcome = ReadOutcome::Unreadable;
    l.error = path.error();
    return l;
  }
  bool missing = false;
  auto data = ReadWholeFile(*path, &missing);
  if (!data) {
    l.outcome = missing ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    l.error = data.error();
    return l;
  }
  auto plain = decrypt(*data, StorePassphrase());
  if (!plain) {
    l.outcome = ReadOutcome::Undecryptable;
    l.error = Error{"Unable to decrypt " + *path +
                    " (written with another passphrase, or damaged): " + plain.error().message};
    return l;
  }
  if (auto s = json::Unmarshal(*plain, l.record); !s) {
    l.outcome = ReadOutcome::NotARecord;
    l.error = s.error();
  }
  return l;
}

TessaroSecrets EmptyRecord() {
  TessaroSecrets r;
  r.Secrets.emplace();
  return r;
}

}  // namespace

template <class Self>
void TessaroSecrets::ListFields(Self& r, json::FieldList& f) {
  f.Always("username", r.Username).Always("password", r.Password).Always("secrets", r.Secrets).Always("token", r.Token);
}
template void TessaroSecrets::ListFields(TessaroSecrets&, json::FieldList&);
template void TessaroSecrets::ListFields(const TessaroSecrets&, json::FieldList&);

void TessaroSecrets::WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }

Status TessaroSecrets::DecodeJson(const json::Node& n) {
  return json::DecodeFields(n, *this, "credentialsservice.TessaroSecrets");
}

std::string StorePassphrase() {
  const char* v = std::getenv(std::string(kPassphraseEnv).c_str());
  if (v != nullptr && *v != '\0') return v;
  return std::string(kDefaultPassphrase);
}

// The store is read on every start, even for `tess --version`: Nettle's AES-GCM and MD5 are
// plain calls (AES-NI where the CPU has it), while OpenSSL's first cipher and digest build
// its provider tables, which cost more than the rest of the start together. The bytes on
// disk are the same either way.
std::string createHash(std::string_view passphrase) {
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, passphrase.size(), Bytes(passphrase));
  md5_digest(&ctx, sizeof digest, digest);
  std::string hex = LowerHex(digest);
  explicit_bzero(digest, sizeof digest);
  return hex;
}

namespace {

// AES-256-GCM keyed with the passphrase's hex MD5 text, used as 32 raw bytes. The key and
// its schedule are secrets: wiped once set, and when the cipher goes out of scope.
struct Cipher {
  gcm_aes256_ctx ctx;
  Cipher(std::string_view passphrase, const uint8_t* nonce) {
    std::string key = createHash(passphrase);
    gcm_aes256_set_key(&ctx, Bytes(key));
    gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
    explicit_bzero(key.data(), key.size());
  }
  ~Cipher() { explicit_bzero(&ctx, sizeof ctx); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
};

}  // namespace

Result<std::string> encrypt(std::string_view data, std::string_view passphrase) {
  std::string out(kNonceSize + data.size() + kTagSize, '\0');
  unsigned char* nonce = Bytes(out);
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    return Fail("Unable to read random bytes for the credential store");
  Cipher c(passphrase, nonce);
  gcm_aes256_encrypt(&c.ctx, data.size(), nonce + kNonceSize, Bytes(data));
  gcm_aes256_digest(&c.ctx, kTagSize, nonce + kNonceSize + data.size());
  return out;
}

Result<std::string> decrypt(std::string_view data, std::string_view passphrase) {
  if (data.size() < kNonceSize) return Fail("ciphertext too short");
  // Shorter than a tag cannot authenticate; same answer as a wrong key.
  if (data.size() < kNonceSize + kTagSize) return Fail("cipher: message authentication failed");
  std::string_view sealed = data.substr(kNonceSize, data.size() - kNonceSize - kTagSize);
  Cipher c(passphrase, Bytes(data));
  std::string out(sealed.size(), '\0');
  gcm_aes256_decrypt(&c.ctx, sealed.size(), Bytes(out), Bytes(sealed));
  uint8_t tag[kTagSize];
  gcm_aes256_digest(&c.ctx, kTagSize, tag);
  // Compared in constant time; nothing of a text that fails is returned.
  if (!nettle_memeql_sec(tag, Bytes(data) + data.size() - kTagSize, kTagSize)) {
    std::memset(out.data(), 0, out.size());
    return Fail("cipher: message authentication failed");
  }
  return out;
}

Result<TessaroSecrets> getCreds() {
  Loaded l = Load();
  if (l.outcome != ReadOutcome::Ok) return Fail(l.error);
  return std::move(l.record);
}

namespace {

Status Save(const HomeFileLock& held, const TessaroSecrets& record) {
  auto text = json::Marshal(record);
  if (!text) return Fail(text.error());
  auto sealed = encrypt(*text, StorePassphrase());
  if (!sealed) return Fail(sealed.error());
  return ReplaceFile(held, *sealed, 0600);
}

// What an unreadable store means to an update.
enum class IfUnreadable { Fail, Succeed };

// Read, change and write the store under its lock, so that a parallel run's write is never
// lost in between. `change` may refuse with an error; then nothing is written.
template <class Change>
Status Update(IfUnreadable unreadable, Change change) {
  if (unreadable == IfUnreadable::Succeed && !getCreds()) return Ok();
  auto path = HomeFilePath(kStoreFileName);
  if (!path) return Fail(path.error());
  auto lock = HomeFileLock::Acquire(*path);
  if (!lock) return Fail(lock.error());
  auto r = getCreds();
  if (!r) return unreadable == IfUnreadable::Succeed ? Ok() : Status(Fail(r.error()));
  if (auto st = change(*r); !st) return st;
  return Save(*lock, *r);
}

Status SetUsernamePassword(TessaroSecrets& r, const std::string& username, const std::string& password) {
  r.Username = username;
  r.Password = password;
  return Ok();
}

}  // namespace

Status saveCreds(const TessaroSecrets& record) {
  auto path = HomeFilePath(kStoreFileName);
  if (!path) return Fail(path.error());
  auto lock = HomeFileLock::Acquire(*path);
  if (!lock) return Fail(lock.error());
  return Save(*lock, record);
}

bool ExistUsernamePassword() {
  auto r = getCreds();
  return r && !r->Username.empty() && !r->Password.empty();
}

Result<UsernamePassword> GetUsernamePassword() {
  auto r = getCreds();
  if (!r) return Fail(r.error());
  return UsernamePassword{r->Username, r->Password};
}

Status SaveUsernamePassword(const std::string& username, const std::string& password) {
  return Update(IfUnreadable::Fail, [&](TessaroSecrets& r) { return SetUsernamePassword(r, username, password); });
}

Status UpdateUserNamePassword(const std::string& username, const std::string& password) {
  return SaveUsernamePassword(username, password);
}

Status AddUsernamePassword(const std::string& username, const std::string& password) {
  return Update(IfUnreadable::Fail, [&](TessaroSecrets& r) -> Status {
    if (!r.Username.empty() && !r.Password.empty()) return Fail(std::string(kAlreadySet));
    return SetUsernamePassword(r, username, password);
  });
}

Status ReplaceUsernamePassword(const UsernamePassword& current, const UsernamePassword& next) {
  return Update(IfUnreadable::Fail, [&](TessaroSecrets& r) -> Status {
    if (r.Username != current.Username || r.Password != current.Password)
      return Fail("Username or password is incorrect");
    r.Token.clear();  // a token obtained for the old user must not outlive the change
    return SetUsernamePassword(r, next.Username, next.Password);
  });
}

Status DeleteUsernamePassword() {
  return Update(IfUnreadable::Succeed, [](TessaroSecrets& r) { return SetUsernamePassword(r, "", ""); });
}

Status VerifyUsernamePassword(const std::string& username, const std::string& password) {
  auto r = getCreds();
  if (!r) return Ok();
  if (r->Username == username && r->Password == password) return Ok();
  return Fail("Username or password is incorrect");
}

bool ExistToken() {
  auto r = getCreds();
  return r && !r->Token.empty();
}

Result<std::string> GetTokenText() {
  auto r = getCreds();
  if (!r) return Fail(r.error());
  return std::move(r->Token);
}

Status SaveTokenText(const std::string& text) {
  return Update(IfUnreadable::Fail, [&](TessaroSecrets& r) {
    r.Token = text;
    return Ok();
  });
}

Status SaveTokenTextFor(const UsernamePassword& user, const std::string& text) {
  return Update(IfUnreadable::Fail, [&](TessaroSecrets& r) -> Status {
    if (r.Username != user.Username || r.Password != user.Password) return Fail(std::string(kCredentialsChanged));
    r.Token = text;
    return Ok();
  });
}

Status DeleteToken() {
  return Update(IfUnreadable::Succeed, [](TessaroSecrets& r) {
    r.Token.clear();
    return Ok();
  });
}

std::optional<std::map<std::string, std::vector<std::string>>> GetSecretNames() {
  auto r = getCreds();
  if (!r) return std::nullopt;
  std::map<std::string, std::vector<std::string>> names;
  names["Username"] = {r->Username};
  auto& secrets = names["Secret"];
  if (r->Secrets) {
    for (const auto& [name, value] : *r->Secrets) secrets.push_back(name);
  }
  return names;
}

void EnsureStore() {
  // The common case, a readable store, costs one read and no lock.
  Loaded l = Load();
  if (l.outcome != ReadOutcome::Missing && l.outcome != ReadOutcome::NotARecord) return;
  auto path = HomeFilePath(kStoreFileName);
  if (!path) return;
  auto lock = HomeFileLock::Acquire(*path);
  if (!lock) return;
  // Again under the lock: a parallel run may have written the store in between.
  l = Load();
  auto text = json::Marshal(EmptyRecord());
  if (!text) return;
  auto sealed = encrypt(*text, StorePassphrase());
  if (!sealed) return;
  // Write failures are ignored: the commands that need the store report them.
  if (l.outcome == ReadOutcome::Missing)
    (void)CreateFileIfMissing(*lock, *sealed, 0600);
  else if (l.outcome == ReadOutcome::NotARecord)
    (void)ReplaceFile(*lock, *sealed, 0600);
}

}  // namespace tess::credentialsservice
