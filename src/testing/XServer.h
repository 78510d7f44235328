// A private X server for tests that need a real display: Xvfb on a free display number, which a
// test may also end to see what a program does when its display goes away. Linux only.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velarix::testing {

// The full path of name in PATH, or the empty text.
std::string FindProgram(const std::string& name);

// A child process, ended (SIGTERM, then waited for) when destroyed. keep_fd stays open in the
// child as descriptor 3; its output goes nowhere.
class ChildProgram {
 public:
  explicit ChildProgram(const std::vector<std::string>& argv, int keep_fd = -1);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Kills the child at once (SIGKILL) and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// Xvfb on the first free display number (it picks it itself), accepting connections once
// constructed; ended when destroyed.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // False when Xvfb is not installed or did not start; display() is empty then.
  bool running() const { return !display_.empty(); }
  // ":<number>", for DISPLAY.
  const std::string& display() const { return display_; }
  // Ends the server at once, as a crash or the end of a session does.
  void Kill();

 private:
  std::unique_ptr<ChildProgram> server_;
  std::string display_;
};

}  // namespace velarix::testing
