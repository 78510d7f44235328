#include "testing/LeaseHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velarix::testing {

namespace {

// What the holder tells the test through its pipe.
constexpr char kHolding = 'L';
constexpr char kRefused = 'F';
constexpr char kReleased = 'R';

// The holder's body, after fork: system calls only.
[[noreturn]] void HoldLease(const char* path, const std::string& last_bytes, int to_parent) {
  // The break is announced by SIGIO; blocked here, it is taken with sigtimedwait.
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  sigprocmask(SIG_BLOCK, &io, nullptr);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    const char message[2] = {kRefused, static_cast<char>(errno)};
    (void)!write(to_parent, message, sizeof message);
    _exit(1);
  }
  (void)!write(to_parent, &kHolding, 1);
  timespec limit{60, 0};
  if (sigtimedwait(&io, nullptr, &limit) == SIGIO) {
    lseek(fd, 0, SEEK_END);
    (void)!write(fd, last_bytes.data(), last_bytes.size());
    close(fd);  // lets go of the lease and of the file at once
    (void)!write(to_parent, &kReleased, 1);
  }
  _exit(0);
}

}  // namespace

WriteLeaseHolder::WriteLeaseHolder(const std::string& path, std::string last_bytes) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why_ = std::strerror(errno);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(pipe_fds[0]);
    HoldLease(path.c_str(), last_bytes, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  from_child_ = pipe_fds[0];
  if (child_ < 0) {
    why_ = std::strerror(errno);
    return;
  }
  char message[2] = {};
  ssize_t n = read(from_child_, message, sizeof message);
  holding_ = n == 1 && message[0] == kHolding;
  if (!holding_) {
    why_ = n == 2
               ? std::string("F_SETLEASE: ") + std::strerror(static_cast<unsigned char>(message[1]))
               : "the holder ended";
  }
}

bool WriteLeaseHolder::WaitReleased() {
  char message = 0;
  ssize_t n;
  do {
    n = read(from_child_, &message, 1);
  } while (n < 0 && errno == EINTR);
  if (child_ > 0) {
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  return n == 1 && message == kReleased;
}

WriteLeaseHolder::~WriteLeaseHolder() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (from_child_ >= 0) close(from_child_);
}

}  // namespace velarix::testing
