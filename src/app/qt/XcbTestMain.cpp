// The window tests that need a real X server and window manager. Hiding, minimising and showing a
// window are requests that the window manager carries out in its own time, and the offscreen
// platform has no such delay. This main starts an Xvfb of its own on a free display number, with
// openbox on it, so that it runs beside every other test; without those programs it reports the
// tests as skipped (exit status 77).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/TempDir.h"

namespace {

constexpr int kSkipped = 77;

// The full path of name in PATH, or the empty text.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A child process, ended (SIGTERM, then waited for) when destroyed. keep_fd stays open in the
// child as descriptor 3; its output goes nowhere.
class Child {
 public:
  Child(const std::vector<std::string>& argv, int keep_fd = -1) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (keep_fd == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (keep_fd >= 0) {
      dup2(keep_fd, 3);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Reads the display number that Xvfb writes once it accepts connections; empty on failure.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  pollfd ready = {fd, POLLIN, 0};
  char c;
  while (poll(&ready, 1, 20000) == 1 && read(fd, &c, 1) == 1) {
    if (c == '\n') return number;
    number += c;
  }
  return {};
}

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

  int display_pipe[2];
  if (pipe2(display_pipe, O_CLOEXEC) != 0) return Fail("no pipe for Xvfb's display number");
  Child server({xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
               display_pipe[1]);
  close(display_pipe[1]);
  const std::string display = ReadDisplayNumber(display_pipe[0]);
  close(display_pipe[0]);
  if (!server.started() || display.empty()) return Fail("Xvfb did not start");
  setenv("DISPLAY", (":" + display).c_str(), 1);

  // openbox keeps its settings and cache in the scratch folder, and says that it manages
  // windows by running its start-up command.
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  const std::string ready = scratch / "wm-ready";
  Child manager({openbox, "--sm-disable", "--startup", "touch '" + ready + "'"});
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
