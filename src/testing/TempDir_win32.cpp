// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <vector>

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
// GetProcessHandleCount would count them all, and gives 0 under Wine anyway.
int OpenDescriptorCount() {
  struct Entry {
    void* object;
    ULONG_PTR process;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG attributes;
    ULONG reserved;
  };
  struct Table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  // Through void*: a FARPROC takes no arguments, and casting it straight to another function
  // type draws a warning.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const QuerySystem query_system = reinterpret_cast<QuerySystem>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  static const QueryObject query_object = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr ULONG kObjectTypeInformation = 2;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    LONG status = query_system(kExtendedHandleInformation, buffer.data(),
                               static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch) {
      buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status != 0) {
      ADD_FAILURE() << "cannot list the process's handles";
      return -1;
    }
    break;
  }
  const Table* table = reinterpret_cast<const Table*>(buffer.data());
  const ULONG_PTR self = GetCurrentProcessId();
  int count = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    if (table->entries[i].process != self) continue;
    alignas(8) char type[512];
    ULONG length = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(table->entries[i].handle);
    if (query_object(handle, kObjectTypeInformation, type, sizeof type, &length) != 0) continue;
    const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(type);
    if (std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)) == L"File") ++count;
  }
  return count;
}

std::string NotFoundReason() { return SystemErrorText(ERROR_FILE_NOT_FOUND); }

std::string ThroughAFileReason() { return SystemErrorText(ERROR_PATH_NOT_FOUND); }

std::string InUseReason() { return SystemErrorText(ERROR_SHARING_VIOLATION); }

}  // namespace velarix::testing
