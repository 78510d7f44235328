// The session sends a body's pieces from where they lie: run in a child process whose data segment
// may grow by half a file's size beyond the file it already holds, it must still deliver the file
// whole. The request used to be a second, concatenated copy of the body, which needed twice the
// file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "platform/Sha1.h"
#include "testing/LoopbackPortal.h"
#include "testing/net/NetTestSupport.h"

namespace velarix {
namespace {

constexpr size_t kFileBytes = 64u << 20;

// The process's data segment (heap and private writable mappings) in bytes, from the kernel.
uint64_t DataSegmentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "VmData: %llu kB", &kb) == 1) return kb * 1024;
  }
  return 0;
}

TEST(HttpSessionMemoryTest, AFileIsHeldOnceWhileItIsSent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own mappings do not fit under a data limit";
#endif
  const auto content = [] { return "<nota>" + std::string(kFileBytes, 'x') + "</nota>"; };
  const std::string fingerprint = Sha1Hex(content());

  // The child is made before the portal's thread exists, so it has but the one thread it runs.
  int port_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(port_pipe[1]);
    uint16_t port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port) _exit(10);
    const std::vector<std::string> form = testing::UploadForm("grande.xml", content());
    const rlim_t limit = DataSegmentBytes() + kFileBytes / 2;
    const rlimit data{limit, limit};
    if (setrlimit(RLIMIT_DATA, &data) != 0) _exit(11);
    try {
      HttpSession session;
      const bool accepted = testing::PostAccepted(
          session, "http://127.0.0.1:" + std::to_string(port) + "/api/docs/nfe/upload", form,
          HttpOptions());
      _exit(accepted ? 0 : 12);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(13);
    }
  }
  close(port_pipe[0]);
  testing::LoopbackPortal portal;
  const uint16_t port = portal.port();
  ASSERT_EQ(write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(port_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(Sha1Hex(uploads[0].file_bytes), fingerprint);
}

}  // namespace
}  // namespace velarix
