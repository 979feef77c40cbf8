// The demo set-up of scripts/run.sh, run from a copy whose set-up, build, demo home and wizard are
// stand-ins and whose server is the real program: the store it makes (or finds from an earlier
// demo) keeps no account with the published password, the import's administrator logs in, and
// the server it starts warns of nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "platform/net/socket.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa;

void WriteScript(const std::string& Name, const std::string& Body) {
  std::filesystem::create_directories(std::filesystem::path(Name).parent_path());
  std::ofstream(Name, std::ios::trunc) << "#!/usr/bin/env bash\n" << Body;
  ::chmod(Name.c_str(), 0755);
}

class DemoStoreTest : public ::testing::Test {
 public:
  DemoStoreTest() {
    const char* source = std::getenv("ORVEX_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    std::filesystem::create_directories(Temp.File("scripts"));
    std::filesystem::copy_file(std::string(source != nullptr ? source : ".") + "/scripts/run.sh",
                               Temp.File("scripts/run.sh"));
    WriteScript(Temp.File("scripts/setup.sh"), "exit 0\n");
    WriteScript(Temp.File("bin/cmake"), "exit 0\n");
    WriteScript(Temp.File("build/release/tools/orvex-demo-home"), "mkdir -p \"$1/OVX Data\"\n");
    // The wizard's stand-in: it runs while the demo server serves.
    WriteScript(Temp.File("build/release/app/orvex-import"), "touch \"$(dirname \"$0\")/wizard.ran\"\n");
    std::filesystem::create_symlink(TRELSA_SERVER_PROGRAM, Temp.File("build/release/tools/trelsa-server"));
    // A free port of this machine for the demo's administration port.
    net::TListener probe = net::TListener::Listen("127.0.0.1", 0, 1);
    AdminPort = probe.Port();
  }

  // Runs the copy of run.sh to its end; its exit code.
  int Run() {
    const char* path = std::getenv("PATH");
    testsupport::TChildProcess child(
        "/usr/bin/env", {"DISPLAY=:99", "ORVEX_DEMO_ADMIN_PORT=" + std::to_string(AdminPort),
                         "PATH=" + Temp.File("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "bash",
                         Temp.File("scripts/run.sh")});
    const int code = child.Wait(120000);
    Output = child.OutText() + child.ErrorText();
    return code;
  }

  // The demo store as the server reads it.
  std::unique_ptr<TConfiguration> Store() {
    auto config = std::make_unique<TConfiguration>(FScope.Engine());
    config->SetFileName(Temp.File("build/demo/server/dbsrvr.scf"));
    config->ApplyPassword(DefaultConfigPassword);
    config->ReadFromFile();
    return config;
  }

  void ExpectNoPublishedPassword() {
    auto store = Store();
    EXPECT_TRUE(store->GetUsersWithDefaultPassword().empty());
    EXPECT_TRUE(store->LoginUser("Admino", "kxw4719R350964"));
    EXPECT_TRUE(store->CheckForAdministrator("Admino"));
    std::string description, path;
    EXPECT_TRUE(store->GetDatabase("ORVEXDEMO", description, path));
    EXPECT_TRUE(std::filesystem::exists(Temp.File("build/release/app/wizard.ran")));
    std::ifstream log(Temp.File("build/demo/server/server.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Starting"), std::string::npos) << text;
    EXPECT_EQ(text.find("published default password"), std::string::npos) << text;
  }

  TEngineInstanceScope FScope;
  testsupport::TempDir Temp;
  int AdminPort = 0;
  std::string Output;
};

TEST_F(DemoStoreTest, ANewDemoStoreHasNoPublishedPassword) {
  ASSERT_EQ(Run(), 0) << Output;
  ExpectNoPublishedPassword();
}

TEST_F(DemoStoreTest, AnEarlierDemoStoreLosesTheDefaultAdministrator) {
  ASSERT_EQ(Run(), 0) << Output;
  {
    // As an earlier demo left it: the default administrator beside the import's.
    auto store = Store();
    ASSERT_TRUE(store->AddUser("Admin", DefaultAdminPassword,
                               "Default Administrator - For security reasons please remove after establishing "
                               "existing users and administrators",
                               true, 100));
    ASSERT_FALSE(store->GetIsDirty());
    ASSERT_EQ(Store()->GetUsersWithDefaultPassword(), std::vector<std::string>{"Admin"});
  }
  std::filesystem::remove(Temp.File("build/release/app/wizard.ran"));
  std::filesystem::remove(Temp.File("build/demo/server/server.log"));
  ASSERT_EQ(Run(), 0) << Output;
  ExpectNoPublishedPassword();
}

}  // namespace
