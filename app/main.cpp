// Orvex Data Import: program start.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/ui/mainimport.h"
#include "app/ui/uitext.h"
#include "engine/components/engineinstance.h"

int main(int argc, char** argv) {
  // Qt would fail with a message about platform plugins; say plainly what is missing instead.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Startup stops only when all three variables are unset or empty. A non-empty QT_QPA_PLATFORM
  // lets Qt pick its own platform even when there is no display.
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0') &&
      (platform == nullptr || *platform == '\0')) {
    std::fputs("Orvex Data Import needs a desktop session (DISPLAY or WAYLAND_DISPLAY); for a virtual one run it "
               "under xvfb-run.\n",
               stderr);
    return 1;
  }
  // initialize runs before the QApplication exists. finalize runs after the application is
  // destroyed at the end of the try block, and it also runs after a caught exception.
  trelsa::components::initialize();
  // Stays 1 when construction or the event loop throws, so the process exit code still reports the
  // failure.
  int result = 1;
  try {
    QApplication application(argc, argv);
    QApplication::setApplicationName(orvex::kApplicationTitle);
    QApplication::setApplicationDisplayName(orvex::kApplicationTitle);
    QApplication::setOrganizationName("Tallyglass");
    orvex::TformMain formMain;
    formMain.show();
    result = QApplication::exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvex Data Import: %s\n", e.what());
  }
  trelsa::components::finalize();
  return result;
}
