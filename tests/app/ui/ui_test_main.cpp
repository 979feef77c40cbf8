// The window tests' main: a QApplication on the offscreen platform, with home, settings and
// desktop folders of its own, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/uitext.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Settings and the desktop live in a folder of this run, so nothing of the user's is touched.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("orvex-ui-tests-" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "home" / "Desktop");
  std::filesystem::create_directories(base / "config");
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  std::filesystem::create_directories(base / "runtime");
  std::filesystem::permissions(base / "runtime", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(orvex::kApplicationTitle);
  QApplication::setOrganizationName("Tallyglass");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code error;
  std::filesystem::remove_all(base, error);
  return result;
}
