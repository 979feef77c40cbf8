// Session passwords: the password objects and the session's list and stack of them.
#include "engine/core/tables/sessionpasswords.h"

#include <cstring>

#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Returns the session's engine, or the published engine when the password has no session; raises
// EDatabaseError when there is neither.
TDataEngine& EngineOf(TDataSession* session) {
  if (session != nullptr) return session->GetDataEngine();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("No engine is published");
  return *engine;
}

}  // namespace

TDataPassword::TDataPassword(TDataSession* owner) : FDataSession(owner) {}

TDataPassword::~TDataPassword() = default;

void TDataPassword::Initialize(const std::string& password) {
  FPassword = password;
  FDigest = MD5String(password);
  uint8_t key[16];
  MD5DigestToBytes(FDigest, key);
  // The cipher key is the 16 raw digest bytes, and FData points into the context this object now
  // owns.
  FContext = EngineOf(FDataSession).CryptoInit(key, sizeof key);
  FData = FContext.Data();
}

bool TDataPassword::CompareDigest(const TMD5Digest& value) const {
  // A cleared password, or one that was never initialized, matches no digest.
  if (FData == nullptr) return false;
  uint8_t bytes[16];
  MD5DigestToBytes(value, bytes);
  // Deciphers a copy of the stored digest in place. It equals FDigest only when EncryptedDigestOf
  // made it with this password's key.
  EngineOf(FDataSession).Decrypt(FData, reinterpret_cast<char*>(bytes), sizeof bytes);
  return MD5DigestsEqual(MD5DigestFromBytes(bytes), FDigest);
}

bool TDataPassword::ComparePassword(const std::string& value) const { return FPassword == value; }

void TDataPassword::Copy(const TDataPassword& value) {
  // Frees any context of its own first; after this, FData refers to value's context, which this
  // object does not own.
  FContext.Clear();
  FPassword = value.FPassword;
  FDigest = value.FDigest;
  FData = value.FData;
}

void TDataPassword::Clear() {
  FContext.Clear();
  FPassword.clear();
  FDigest = TMD5Digest();
  FData = nullptr;
}

TMD5Digest EncryptedDigestOf(const TDataPassword& password) {
  uint8_t bytes[16];
  MD5DigestToBytes(password.GetDigest(), bytes);
  EngineOf(password.GetDataSession()).Encrypt(password.GetData(), reinterpret_cast<char*>(bytes), sizeof bytes);
  return MD5DigestFromBytes(bytes);
}

// ---- The session's lists ----

void TDataSession::AddPassword(const std::string& value) {
  // A remote session hands the password to the server and keeps nothing locally.
  if (FIsRemote) return RemoteAddPassword(*this, value);
  // Empty texts and texts already listed are ignored, so the list holds no duplicates.
  if (value.empty() || CheckForPassword(value)) return;
  // A password deleted earlier comes back from the stack with its object and context unchanged, so
  // the FData that tables copied from it stays valid.
  for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      FPasswordList.push_back(std::move(*it));
      FPasswordStack.erase(it);
      return;
    }
  }
  auto password = std::make_unique<TDataPassword>(this);
  password->Initialize(value);
  FPasswordList.push_back(std::move(password));
}

void TDataSession::DeletePassword(const std::string& value) {
  if (FIsRemote) return RemoteDeletePassword(*this, value);
  for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      // Deleting parks the object on the stack instead of freeing it, so copies made by Copy keep
      // a live context; only the first match moves.
      FPasswordStack.push_back(std::move(*it));
      FPasswordList.erase(it);
      return;
    }
  }
}

void TDataSession::DeleteAllPasswords() {
  if (FIsRemote) return RemoteDeleteAllPasswords(*this);
  while (!FPasswordList.empty()) {
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

bool TDataSession::CheckForPassword(const std::string& value) const { return GetDataPassword(value) != nullptr; }

TDataPassword* TDataSession::GetDataPassword(const std::string& value) const {
  for (const auto& password : FPasswordList)
    if (password->ComparePassword(value)) return password.get();
  return nullptr;
}

// Returns the first listed password whose context deciphers the digest into its own digest; a
// linear search.
TDataPassword* TDataSession::GetDataPasswordForDigest(const TMD5Digest& digest) const {
  for (const auto& password : FPasswordList)
    if (password->CompareDigest(digest)) return password.get();
  return nullptr;
}

}  // namespace trelsa
