/*
 * Runs body in a forked child that ends through _exit, so no destructors, atexit handlers or stdio
 * flushes run, and reports whether the child exited with status 0.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "testing/ChildProcess.h"

namespace velarix::testing {

bool RunInDyingChild(const std::function<void()>& body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    try {
      body();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velarix::testing
