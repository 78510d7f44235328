/*
 * Runs Xvfb as a child process and learns which display it took. ChildProgram forks and execs a
 * program with one chosen descriptor moved to 3. XServer hands it the write end of a close-on-exec
 * pipe and passes -displayfd 3, so Xvfb writes its display number there once it is ready.
 * ChildProgram owns the pid: its destructor sends SIGTERM and reaps the child, while Kill sends
 * SIGKILL and clears the pid so the destructor then does nothing.
 */
#include "testing/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace velarix::testing {
namespace {

// Reads the display number that Xvfb writes once it accepts connections; empty on failure.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  pollfd ready = {fd, POLLIN, 0};
  char c;
  // Each byte is waited for at most 20000 ms. Given "1\n" this returns "1"; a timeout, end of file
  // or read error before the newline returns empty.
  while (poll(&ready, 1, 20000) == 1 && read(fd, &c, 1) == 1) {
    if (c == '\n') return number;
    number += c;
  }
  return {};
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The loop uses <= so that the last entry is still tried. Empty entries, such as the middle one
  // in "/a::/b", are skipped by the end > start test.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv, int keep_fd) {
  pid_ = fork();
  // The parent returns here; a failed fork leaves pid_ at -1, so started() is false.
  if (pid_ != 0) return;
  if (keep_fd == 3) {
    // dup2 onto the same number would not clear close-on-exec, so the flag is cleared directly. A
    // copy made by dup2 to 3 does not carry the flag.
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
  // execv does not search PATH, so argv[0] must be a path, such as the one FindProgram returns.
  execv(args[0], args.data());
  // _exit keeps the child from running this process's exit handlers if exec fails.
  _exit(127);
}

ChildProgram::~ChildProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void ChildProgram::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

XServer::XServer() {
  const std::string xvfb = FindProgram("Xvfb");
  int display_pipe[2];
  if (xvfb.empty() || pipe2(display_pipe, O_CLOEXEC) != 0) return;
  server_ =
      std::make_unique<ChildProgram>(std::vector<std::string>{xvfb, "-displayfd", "3", "-nolisten",
                                                              "tcp", "-screen", "0", "1024x768x24"},
                                     display_pipe[1]);
  // The parent's write end must be closed, otherwise a Xvfb that exits without writing would leave
  // the read waiting the full timeout instead of seeing end of file.
  close(display_pipe[1]);
  const std::string number = ReadDisplayNumber(display_pipe[0]);
  close(display_pipe[0]);
  // display_ is set only when both the fork and the display number succeeded, and running()
  // depends on this.
  if (server_->started() && !number.empty()) display_ = ":" + number;
}

XServer::~XServer() = default;

void XServer::Kill() {
  if (server_ != nullptr) server_->Kill();
}

}  // namespace velarix::testing
