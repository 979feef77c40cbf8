// The components over a local session and over a remote session of the real server program: one
// server per test program, the components' engine and a database "T" per test, reached through
// the default session (local) or a remote session "R" logged in as the server's user.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/foundation/engineerror.h"
#include "tests/e2e/components/server_process.h"
#include "tests/support/temp_dir.h"

namespace e2ecomponents {

using namespace trelsa;
using namespace trelsa::components;

// The running server the tests of one program share.
inline TServerProcess*& SharedServer() {
  static TServerProcess* server = nullptr;
  return server;
}

class ComponentsModesTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (SharedServer() != nullptr) return;
    SharedServer() = new TServerProcess();
    SharedServer()->Start();
  }
  static void TearDownTestSuite() {
    delete SharedServer();
    SharedServer() = nullptr;
  }

 public:
  // Call first in the test (from SetUp of a parameterised fixture).
  void Begin(bool Remote) {
    FRemote = Remote;
    ASSERT_NE(SharedServer(), nullptr);
    ASSERT_NE(SharedServer()->MainPort(), 0) << "the server did not start";
    initialize();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    if (FRemote) {
      FSession = NewRemoteSession("R", SharedServer()->MainPort(), kUser, kPassword);
      FDatabase->SetSessionName("R");
      FDatabase->SetRemoteDatabase("MAIN");
    } else {
      FDatabase->SetDirectory(FDir.Path().string());
    }
    FDatabase->SetDatabaseName("T");
  }
  void TearDown() override {
    FDatabase.reset();
    FSession.reset();
    finalize();
  }

  static std::unique_ptr<TTRELSASession> NewRemoteSession(const std::string& Name, int Port, const std::string& User,
                                                          const std::string& Password) {
    auto s = std::make_unique<TTRELSASession>(nullptr);
    s->SetSessionName(Name);
    s->SetSessionType(stRemote);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(Port);
    s->SetRemoteUser(User);
    s->SetRemotePassword(Password);
    // The login block is ciphered with the server's key, on any connection.
    s->SetRemoteEncryptionPassword(kEncryptionPassword);
    return s;
  }

  bool Remote() const { return FRemote; }
  // A table component on the database "T" of this mode.
  template <class T = TTRELSATable>
  std::unique_ptr<T> New(const std::string& TableName = std::string()) {
    auto t = std::make_unique<T>(nullptr);
    if (FRemote) t->SetSessionName("R");
    t->SetDatabaseName("T");
    if constexpr (std::is_same_v<T, TTRELSATable>) t->SetTableName(TableName);
    return t;
  }

  static uint16_t EngineCode(const std::function<void()>& f) {
    try {
      f();
    } catch (const ETRELSAEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  bool FRemote = false;
  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSASession> FSession;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

}  // namespace e2ecomponents
