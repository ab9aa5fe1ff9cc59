/*
 * Exercises the credential store through its public functions, checking both what they return and
 * what they leave on disk. Helpers in the fixture go round those functions: they plant sealed or
 * broken bytes in the store file, or decrypt the file to show the JSON beneath. HOME and the
 * passphrase variable are process-wide, so the fixture saves them before a test changes them and
 * puts them back afterwards. Saving a password or a token first reads the existing record, which
 * is why many tests call EnsureStore before they save.
 */
#include "credentialsservice/credentials.h"
#include "credentialsservice/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tess::credentialsservice {
namespace {

namespace fs = std::filesystem;

// Takes two digits at a time, so "0a0b" becomes the bytes 0x0a and 0x0b. A last odd digit is
// dropped, and a pair holding no hex digit makes std::stoi throw.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A private HOME per test, and the default passphrase unless a test sets another.
class StoreTest : public ::testing::Test {
 protected:
  // Both variables are saved before the first step that can fail, because TearDown still runs
  // after a fatal failure here and restores from these slots.
  void SetUp() override {
    Save("HOME", old_home_);
    Save("TESS_STORE_PASSPHRASE", old_pass_);
    // A writable array rather than a string literal, since mkdtemp overwrites the X characters in
    // place with the name it picked.
    char tmpl[] = "/tmp/tess-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TESS_STORE_PASSPHRASE");
  }
  void TearDown() override {
    Restore("HOME", old_home_);
    Restore("TESS_STORE_PASSPHRASE", old_pass_);
    std::error_code ec;
    // A test that takes write permission off HOME may stop before giving it back, and without that
    // permission remove_all could not delete the entries. The error code overloads keep cleanup
    // from throwing.
    fs::permissions(home_, fs::perms::owner_all, ec);
    fs::remove_all(home_, ec);
  }

  std::string StorePath() const { return home_ + "/.tess_s"; }
  // Files in HOME other than the writers' lock files.
  long EntriesBesidesLocks() const {
    long n = 0;
    // The comparison adds 0 or 1. A name that starts with its only dot, such as .tess_s, has an
    // empty extension, so the store itself is counted.
    for (const auto& e : fs::directory_iterator(home_)) n += e.path().extension() != ".lock";
    return n;
  }
  // Gives nullopt when the file cannot be opened, which keeps a missing store apart from an empty
  // one.
  std::optional<std::string> FileBytes() const {
    std::ifstream f(StorePath(), std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void WriteBytes(const std::string& data) const {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the caller's next read.
    std::ofstream(StorePath(), std::ios::binary | std::ios::trunc) << data;
  }
  // Decrypts with the default passphrase, whatever the environment says, so it suits only stores
  // written while no other passphrase was set. On failure it records the error and returns an
  // empty string, letting the test go on.
  std::string Plaintext() const {
    auto bytes = FileBytes();
    EXPECT_TRUE(bytes.has_value());
    auto plain = decrypt(bytes.value_or(""), kDefaultPassphrase);
    EXPECT_TRUE(plain.has_value()) << plain.error().message;
    return plain.value_or("");
  }

  std::string home_;

 private:
  static void Save(const char* name, std::optional<std::string>& slot) {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  // An empty optional means the variable was unset, which Restore must reproduce by unsetting it;
  // a variable set to empty text is a different state.
  std::optional<std::string> old_home_, old_pass_;
};

// Fixed input pins the format itself. If hashing, key text or layout changed in both encrypt and
// decrypt, a round trip would still pass but this test would fail.
TEST_F(StoreTest, KeyIsTheHexTextOfTheMd5Digest) {
  EXPECT_EQ(createHash("tess-local-store"), "e19b0e030af157ce47ab90fefaef462d");
  // Sealed by an independent AES-GCM implementation with that hex text as the key.
  const std::string file = FromHex(
      "000102030405060708090a0ba4198cd22028e724eae91b8c2863dcd2d6e8c62f1263d652869151d01419d113e6d495ae4ad8bf13356e57"
      "2fdeb6300526939f2bde778799e650a92c8e528910cd4296bc5f996735b636ef3cfbfb0c58");
  auto plain = decrypt(file, "tess-local-store");
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(*plain, R"({"username":"alice","password":"s3cret","secrets":{},"token":""})");
}

TEST_F(StoreTest, SavedRecordReadsBackAndFileHasTheDocumentedLayout) {
  TessaroSecrets rec;
  rec.Username = "alice";
  rec.Password = "p<&>\"w";
  // Inserted as b, a but expected as a, b below, because std::map iterates in key order.
  rec.Secrets = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  rec.Token = R"({"access_token":"x","expiry":"0001-01-01T00:00:00Z"})";
  ASSERT_TRUE(saveCreds(rec).has_value());

  const std::string json = R"({"username":"alice","password":"p\u003c\u0026\u003e\"w","secrets":{"a":"1","b":"2"},)"
                           R"("token":"{\"access_token\":\"x\",\"expiry\":\"0001-01-01T00:00:00Z\"}"})";
  EXPECT_EQ(Plaintext(), json);
  // The file is a 12-byte nonce, ciphertext as long as the JSON, and a 16-byte tag.
  EXPECT_EQ(FileBytes()->size(), 12 + json.size() + 16);

  struct stat st {};
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  // Only the owner may read or write the file; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = getCreds();
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->Username, rec.Username);
  EXPECT_EQ(back->Password, rec.Password);
  EXPECT_EQ(back->Secrets, rec.Secrets);
  EXPECT_EQ(back->Token, rec.Token);
  // No temporary file is left beside the store (its lock file stays, empty).
  EXPECT_EQ(EntriesBesidesLocks(), 1);
}

TEST_F(StoreTest, EveryWriteUsesAFreshNonce) {
  TessaroSecrets rec;
  rec.Username = "u";
  ASSERT_TRUE(saveCreds(rec).has_value());
  const std::string first = *FileBytes();
  ASSERT_TRUE(saveCreds(rec).has_value());
  const std::string second = *FileBytes();
  // Saving the same record twice must not repeat the nonce: under one key, AES-GCM loses its
  // secrecy and its tamper detection when a nonce is reused.
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_NE(first, second);
  // The two fallbacks differ so that a pair of failed decryptions cannot compare equal.
  EXPECT_EQ(decrypt(first, kDefaultPassphrase).value_or("x"), decrypt(second, kDefaultPassphrase).value_or("y"));
}

TEST_F(StoreTest, KeysAreReadWithoutRegardToCaseAndAbsentSecretsWriteAsNull) {
  WriteBytes(*encrypt(R"({"USERNAME":"bob","Password":"pw","Other":[1],"TOKEN":"t"})", kDefaultPassphrase));
  auto rec = getCreds();
  ASSERT_TRUE(rec.has_value()) << rec.error().message;
  EXPECT_EQ(rec->Username, "bob");
  EXPECT_EQ(rec->Password, "pw");
  EXPECT_FALSE(rec->Secrets.has_value());
  // Deleting the token rewrites the whole record, which brings the member names to lower case,
  // drops the unknown "Other" and writes the absent secrets as null.
  ASSERT_TRUE(DeleteToken().has_value());
  EXPECT_EQ(Plaintext(), R"({"username":"bob","password":"pw","secrets":null,"token":""})");
}

TEST_F(StoreTest, StartUpCreatesAnEmptyStoreWhenMissing) {
  EnsureStore();
  // A new store has an empty secrets object, not the null that an absent map is written as.
  EXPECT_EQ(Plaintext(), R"({"username":"","password":"","secrets":{},"token":""})");
}

// Text that decrypts but is no record is replaced; what cannot be decrypted is kept,
// since it may hold credentials written under another passphrase.
TEST_F(StoreTest, StartUpReplacesOnlyStoresItCanDecrypt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool replaced;
  };
  const std::string sealed = *encrypt(R"({"username":"a","password":"b","secrets":{},"token":""})", "other-passphrase");
  // The tampered and truncated cases must fail before their content is looked at. The 20-byte case
  // is long enough for a nonce but shorter than the 28 bytes that nonce and tag need together.
  const Case cases[] = {
      {"json number", *encrypt("42", kDefaultPassphrase), true},
      {"wrong member type", *encrypt(R"({"username":5})", kDefaultPassphrase), true},
      {"not json", *encrypt("{\"username\":", kDefaultPassphrase), true},
      {"other passphrase", sealed, false},
      {"flipped tag bit",
       [&] {
         std::string s = *encrypt("{}", kDefaultPassphrase);
         s.back() ^= 1;
         return s;
       }(),
       false},
      {"flipped text bit",
       [&] {
         std::string s = *encrypt("{}", kDefaultPassphrase);
         // Index 12 is the first ciphertext byte, just past the nonce.
         s[12] ^= 1;
         return s;
       }(),
       false},
      {"shorter than nonce", "short", false},
      {"empty file", "", false},
      {"nonce only plus a little", std::string(20, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.bytes);
    // Reading fails for both groups, so this result alone does not tell a replaceable store from
    // one that must be kept.
    auto before = getCreds();
    EXPECT_FALSE(before.has_value());
    EnsureStore();
    if (c.replaced) {
      EXPECT_EQ(Plaintext(), R"({"username":"","password":"","secrets":{},"token":""})");
    } else {
      // Comparing the optional with the original bytes also fails if the file has been removed.
      EXPECT_EQ(FileBytes(), c.bytes);
    }
  }
}

TEST_F(StoreTest, PassphraseComesFromTheEnvironment) {
  setenv("TESS_STORE_PASSPHRASE", "0123456789abcdef", 1);
  EXPECT_FALSE(SaveUsernamePassword("alice", "pw").has_value());  // no store yet: nothing to read
  EnsureStore();
  ASSERT_TRUE(SaveUsernamePassword("alice", "pw").has_value());
  EXPECT_TRUE(ExistUsernamePassword());
  // With the variable unset the default passphrase applies, which cannot open this store. The
  // failed save must leave it untouched, as the later read of "alice" under the right passphrase
  // shows.
  unsetenv("TESS_STORE_PASSPHRASE");
  EXPECT_FALSE(ExistUsernamePassword());
  EXPECT_FALSE(GetUsernamePassword().has_value());
  EXPECT_FALSE(SaveUsernamePassword("mallory", "x").has_value());
  setenv("TESS_STORE_PASSPHRASE", "0123456789abcdef", 1);
  auto pair = GetUsernamePassword();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->Username, "alice");
}

TEST_F(StoreTest, VerifyComparesBytesExactly) {
  // Nothing readable: anything passes, so a user can set credentials the first time.
  EXPECT_TRUE(VerifyUsernamePassword("x", "y").has_value());
  EnsureStore();
  ASSERT_TRUE(SaveUsernamePassword("Alice", "pw").has_value());
  struct Case {
    const char* user;
    const char* pass;
    bool ok;
  } cases[] = {
      {"Alice", "pw", true}, {"alice", "pw", false}, {"Alice", "PW", false}, {"Alice ", "pw", false}, {"", "", false}};
  for (const Case& c : cases) {
    auto s = VerifyUsernamePassword(c.user, c.pass);
    EXPECT_EQ(s.has_value(), c.ok) << c.user << "/" << c.pass;
    // A case that wrongly passed is already recorded above; checking s here avoids reading an
    // error from a success.
    if (!c.ok && !s) {
      EXPECT_EQ(s.error().message, "Username or password is incorrect");
    }
  }
}

TEST_F(StoreTest, ExistRequiresBothFieldsAndTokenText) {
  EXPECT_FALSE(ExistUsernamePassword());
  EXPECT_FALSE(ExistToken());
  EnsureStore();
  // Saving an empty password succeeds, yet the pair does not count as existing until both fields
  // have text.
  ASSERT_TRUE(SaveUsernamePassword("alice", "").has_value());
  EXPECT_FALSE(ExistUsernamePassword());
  ASSERT_TRUE(SaveUsernamePassword("alice", "pw").has_value());
  EXPECT_TRUE(ExistUsernamePassword());
  ASSERT_TRUE(SaveTokenText(R"({"access_token":"a","expiry":"0001-01-01T00:00:00Z"})").has_value());
  EXPECT_TRUE(ExistToken());

  ASSERT_TRUE(DeleteToken().has_value());
  EXPECT_FALSE(ExistToken());
  EXPECT_TRUE(ExistUsernamePassword());
  ASSERT_TRUE(DeleteUsernamePassword().has_value());
  EXPECT_FALSE(ExistUsernamePassword());
  // Deleting clears fields and keeps the file, so the result equals a freshly created store.
  EXPECT_EQ(Plaintext(), R"({"username":"","password":"","secrets":{},"token":""})");
}

TEST_F(StoreTest, DeletesSucceedWithoutWritingWhenTheStoreIsUnreadable) {
  // At 34 bytes this is longer than nonce plus tag, so its length alone does not rule it out as a
  // store.
  const std::string foreign = "not a store at all, not even close";
  WriteBytes(foreign);
  // With no readable record there is nothing to remove, so deleting reports success, while the
  // saves below must fail rather than overwrite the file.
  EXPECT_TRUE(DeleteUsernamePassword().has_value());
  EXPECT_TRUE(DeleteToken().has_value());
  EXPECT_EQ(FileBytes(), foreign);
  EXPECT_FALSE(GetTokenText().has_value());
  EXPECT_FALSE(SaveTokenText("{}").has_value());
  EXPECT_EQ(FileBytes(), foreign);
}

TEST_F(StoreTest, TokenRoundTripKeepsTheZeroExpiry) {
  EnsureStore();
  // Nothing stored: the empty text is no token.
  auto none = GetToken();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "unexpected end of JSON input");

  auth::Token forever;
  forever.AccessToken = "abc";
  forever.TokenType = "Bearer";
  ASSERT_TRUE(SaveToken(forever).has_value());
  EXPECT_EQ(Plaintext(),
            R"({"username":"","password":"","secrets":{},)"
            R"("token":"{\"access_token\":\"abc\",\"token_type\":\"Bearer\",\"expiry\":\"0001-01-01T00:00:00Z\"}"})");
  auto back = GetToken();
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->AccessToken, "abc");
  // A zero expiry means the token does not expire, so it has to survive the round trip as zero for
  // Valid to hold.
  EXPECT_TRUE(back->Expiry.IsZero());
  EXPECT_TRUE(back->Valid());

  auth::Token dated = forever;
  dated.RefreshToken = "r";
  // A past moment, so the token is no longer valid; the half second checks that fractions of a
  // second are kept.
  dated.Expiry = Timestamp::FromUnix(1700000000, 500000000);
  ASSERT_TRUE(SaveToken(dated).has_value());
  back = GetToken();
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->RefreshToken, "r");
  EXPECT_EQ(back->Expiry, dated.Expiry);
  EXPECT_FALSE(back->Valid());
}

TEST_F(StoreTest, SecretNamesListTheUserNameEvenWhenEmpty) {
  EXPECT_FALSE(GetSecretNames().has_value());
  EnsureStore();
  auto names = GetSecretNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::map<std::string, std::vector<std::string>>{{"Username", {""}}, {"Secret", {}}}));

  WriteBytes(*encrypt(R"({"username":"alice","password":"pw","secrets":{"k2":"v","k1":"v"},"token":"t"})",
                      kDefaultPassphrase));
  names = GetSecretNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->at("Username"), std::vector<std::string>{"alice"});
  auto secrets = names->at("Secret");
  // Sorted first so that the test does not depend on the order in which the names are listed.
  std::sort(secrets.begin(), secrets.end());
  EXPECT_EQ(secrets, (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(StoreTest, WriteFailuresAreReportedAndLeaveNoDebris) {
  // A directory where the store should be: reading and writing fail, start-up survives.
  fs::create_directory(StorePath());
  EXPECT_FALSE(getCreds().has_value());
  EnsureStore();
  EXPECT_TRUE(fs::is_directory(StorePath()));
  TessaroSecrets rec;
  auto s = saveCreds(rec);
  ASSERT_FALSE(s.has_value());
  // The message must name the store's path, so that a user can tell which file could not be
  // written.
  EXPECT_NE(s.error().message.find(StorePath()), std::string::npos) << s.error().message;
  // The one entry is the directory made above; a second would be a leftover temporary file.
  EXPECT_EQ(EntriesBesidesLocks(), 1);
}

TEST_F(StoreTest, UnwritableHomeKeepsTheOldStore) {
  EnsureStore();
  const std::string before = *FileBytes();
  // Mode 0500 still allows reading and entering HOME but not creating or renaming entries in it.
  ASSERT_EQ(chmod(home_.c_str(), 0500), 0);
  if (access(home_.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root; permissions are not enforced";
  EXPECT_FALSE(SaveUsernamePassword("alice", "pw").has_value());
  ASSERT_EQ(chmod(home_.c_str(), 0700), 0);
  EXPECT_EQ(FileBytes(), before);
}

}  // namespace
}  // namespace tess::credentialsservice
