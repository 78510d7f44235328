// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace velarix::testing {

namespace {

// Set for the child only: the folder it works in.
constexpr wchar_t kChildFolder[] = L"VELARIX_TEST_CHILD_FOLDER";

}  // namespace

// The parent sets the variable only around CreateProcessW, and the child inherits it, so its
// presence is what tells the child's copy of the test apart.
bool RunInDyingChild(const std::function<void()>& body) {
  if (const char* folder = std::getenv("VELARIX_TEST_CHILD_FOLDER")) {
    // This is the child: do the work in the parent's folder and vanish.
    std::filesystem::current_path(FsPath(folder));
    UINT code = 0;
    try {
      body();
    } catch (...) {
      code = 1;
    }
    // Ends this process at once with code 0 or 1, running no destructors or exit handlers, as a
    // crash would.
    TerminateProcess(GetCurrentProcess(), code);
  }

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // A filter "Suite.Name", so the child runs this test alone and reaches this same call, where it
  // takes the branch above.
  std::wstring filter =
      std::filesystem::path(std::string(test->test_suite_name()) + "." + test->name()).wstring();
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" + filter;

  // The NUL handle must be inheritable, together with bInheritHandles TRUE below, to serve as the
  // child's standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nowhere =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // the child's test output would read as ours
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION child{};
  std::wstring folder = std::filesystem::current_path().wstring();
  SetEnvironmentVariableW(kChildFolder, folder.c_str());
  BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &child);
  // Cleared right after the start, so this process never takes the child's branch itself.
  SetEnvironmentVariableW(kChildFolder, nullptr);
  CloseHandle(nowhere);
  if (!started) return false;
  DWORD code = 1;
  // Waits at most 60 seconds; a timeout or an unreadable exit code counts as failure, with code
  // left at 1.
  bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return ended && code == 0;
}

}  // namespace velarix::testing
