// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "platform/Error.h"
#include "testing/TempDir.h"

namespace velarix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);  // ends in a backslash
  if (length == 0 || length > MAX_PATH) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name =
        std::wstring(base, length) + L"velarix-test-" + std::to_wstring(GetCurrentProcessId()) +
        L"-" + std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      path_ = fs::path(name).string();
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ADD_FAILURE() << "cannot make a temporary folder";
}

fs::path FsPath(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

// The handles of this process that stand for what a descriptor is on Linux: files, folders
// (those behind a listing too), sockets and pipes, all objects of type "File". The others
// (events, semaphores, registry keys) come and stay with the system's lazily made state.
// GetProcessHandleCount gives 0 under Wine, and asking the system for every process's handles
// brings Wine's server down when processes come and go meanwhile (as parallel tests do), so the
// process's own handle values are tried one by one: they are small multiples of 4.
int OpenDescriptorCount() {
  using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  // Through void*: a FARPROC takes no arguments, and casting it straight to another function
  // type draws a warning.
  static const QueryObject query_object = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  constexpr ULONG kObjectTypeInformation = 2;
  int count = 0;
  // Every value up to 0x1000, then on until 1,024 values in a row are no handle.
  for (ULONG_PTR value = 4, misses = 0; value < 0x1000 || misses < 1024; value += 4) {
    alignas(8) char type[512];
    ULONG length = 0;
    if (query_object(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, type, sizeof type,
                     &length) != 0) {
      ++misses;
      continue;
    }
    misses = 0;
    const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(type);
    if (std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)) == L"File") ++count;
  }
  return count;
}

std::string NotFoundReason() { return SystemErrorText(ERROR_FILE_NOT_FOUND); }

std::string ThroughAFileReason() { return SystemErrorText(ERROR_PATH_NOT_FOUND); }

std::string InUseReason() { return SystemErrorText(ERROR_SHARING_VIOLATION); }

}  // namespace velarix::testing
