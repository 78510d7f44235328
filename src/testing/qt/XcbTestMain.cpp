// The window tests that need a real X server and window manager. Hiding, minimising and showing a
// window are requests that the window manager carries out in its own time, and the offscreen
// platform has no such delay. This main starts an Xvfb of its own on a free display number, with
// openbox on it, so that it runs beside every other test; without those programs it reports the
// tests as skipped (exit status 77).

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/TempDir.h"
#include "testing/XServer.h"

namespace {

using velarix::testing::ChildProgram;
using velarix::testing::FindProgram;

constexpr int kSkipped = 77;

int Skip(const char* reason) {
  std::printf("SKIPPED: %s\n", reason);
  return kSkipped;
}

int Fail(const char* reason) {
  std::fprintf(stderr, "FAILED: %s\n", reason);
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string xvfb = FindProgram("Xvfb");
  const std::string openbox = FindProgram("openbox");
  if (xvfb.empty() || openbox.empty()) {
    return Skip("the X window tests need Xvfb and openbox (scripts/deps.sh installs them)");
  }
  velarix::testing::TempDir scratch;

  velarix::testing::XServer server;
  if (!server.running()) return Fail("Xvfb did not start");
  setenv("DISPLAY", server.display().c_str(), 1);

  // openbox keeps its settings and cache in the scratch folder, and says that it manages
  // windows by running its start-up command.
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  const std::string ready = scratch / "wm-ready";
  ChildProgram manager({openbox, "--sm-disable", "--startup", "touch '" + ready + "'"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(ready)) {
    if (!manager.started() || std::chrono::steady_clock::now() > deadline) {
      return Fail("openbox did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // No session bus for the tests: libdbus's search for one that is not there leaves memory
  // behind, which the sanitizer build reports.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
