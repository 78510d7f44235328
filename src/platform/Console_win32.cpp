/*
 * Finds a handle for standard output or error, borrowing the parent process's console once when
 * the program has none. It turns each "\n" into CR LF. It then writes the result as UTF-16 to a
 * console, or as the UTF-8 bytes to a file or pipe, in pieces until all of it is taken.
 */
#include <algorithm>
#include <mutex>
#include <string>

#include "platform/Console.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {
namespace {

bool Usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A windowed program started from a console gets no standard handles unless they were
// redirected; it then borrows the console of the process that started it.
HANDLE StandardHandle(ConsoleStream stream) {
  const DWORD which = stream == ConsoleStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(which);
  // A handle of unknown type is treated like a missing one.
  if (Usable(handle) && GetFileType(handle) != FILE_TYPE_UNKNOWN) return handle;
  static std::once_flag attach;
  static HANDLE console = INVALID_HANDLE_VALUE;
  // Attaching runs once for the whole process and both streams. Later calls get the same console
  // handle, or INVALID_HANDLE_VALUE when attaching failed, which Usable rejects.
  std::call_once(attach, [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  });
  return console;
}

bool WriteBytes(HANDLE handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    // Capping each piece at 1 MiB keeps its length within a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    // A write that takes nothing counts as failure, so the loop cannot spin forever.
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool WriteWide(HANDLE handle, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // Consoles take a limited amount at once.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool WriteToConsole(ConsoleStream stream, std::string_view text) {
  HANDLE handle = StandardHandle(stream);
  if (!Usable(handle)) return false;
  std::string lines;
  // Leaves room for about one added CR every 32 characters.
  lines.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which picks the UTF-16 path.
  if (GetConsoleMode(handle, &mode)) return WriteWide(handle, Utf8ToWide(lines));
  return WriteBytes(handle, lines);
}

}  // namespace velarix
