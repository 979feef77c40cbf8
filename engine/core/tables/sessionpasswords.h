// The passwords a session knows: one password with its MD5 digest and the cipher context made
// from that digest, by which encrypted tables are recognised and read.
#pragma once

#include <string>

#include "engine/foundation/hooks.h"
#include "engine/foundation/md5.h"

namespace trelsa {

class TDataSession;

class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* owner);
  ~TDataPassword();
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text, its digest and a new cipher context made from the 16 digest bytes.
  void Initialize(const std::string& password);
  // Whether value, deciphered with this password's context, is this password's digest: true for
  // the digest an encrypted table stores when this is the table's password.
  bool CompareDigest(const TMD5Digest& value) const;
  // Case-sensitive equality of the texts.
  bool ComparePassword(const std::string& value) const;
  // Takes text, digest and the context of value without owning the context: the owner of value
  // (a session) keeps it alive for as long as the copy's holder (a table) can use it.
  void Copy(const TDataPassword& value);
  // Back to no password (a table's copy when the table is closed).
  void Clear();

  const std::string& GetPassword() const { return FPassword; }
  const TMD5Digest& GetDigest() const { return FDigest; }
  void* GetData() const { return FData; }
  int32_t GetDataSize() const { return FContext.Bytes(); }
  TDataSession* GetDataSession() const { return FDataSession; }

 private:
  TDataSession* FDataSession;
  std::string FPassword;
  TMD5Digest FDigest;
  // The context this object made (empty for a copy) and the one it uses.
  TCryptoContext FContext;
  void* FData = nullptr;
};

// A remote session keeps no passwords: it hands them to the server (remote/passwords_remote.cpp),
// requests 80, 90 and 100.
void RemoteAddPassword(TDataSession& session, const std::string& value);
void RemoteDeletePassword(TDataSession& session, const std::string& value);
void RemoteDeleteAllPasswords(TDataSession& session);

// The digest an encrypted table stores for a password: the password's digest enciphered with the
// context made from that digest.
TMD5Digest EncryptedDigestOf(const TDataPassword& password);

}  // namespace trelsa
