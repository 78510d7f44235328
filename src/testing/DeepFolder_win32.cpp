/*
 * Builds the same chain of 200-character levels on Windows, one CreateDirectoryW per level on the
 * ever longer path, each path passed through WidePath, and removes it depth first from the first
 * level, leaving base.
 */
#include <gtest/gtest.h>

#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"
#include "testing/DeepFolder.h"

namespace velarix::testing {
namespace {

// Removes path and, for a folder, everything in it, through the extended path form.
void RemoveTree(const std::string& path) {
  std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // Attributes such as read-only are cleared first, since DeleteFileW refuses a read-only file.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  // Lists the folder with the pattern path\*; each name is turned back into UTF-8 to form the
  // child's path.
  HANDLE find = FindFirstFileW(WidePath(path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + "\\" + WideToUtf8(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(wide.c_str());
}

}  // namespace

DeepFolder::DeepFolder(const std::string& base, size_t min_length)
    : base_(base), first_level_(std::string(200, 'p')), path_(base) {
  while (path_.size() < min_length) {
    path_ += "\\" + std::string(200, 'p');
    if (!CreateDirectoryW(WidePath(path_).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  // After a break, path_ already names the level that was not made, so this check sees it missing
  // and reports the failure.
  if (GetFileAttributesW(WidePath(path_).c_str()) == INVALID_FILE_ATTRIBUTES) {
    ADD_FAILURE() << "cannot build a folder " << min_length << " deep";
  }
}

DeepFolder::~DeepFolder() { RemoveTree(base_ + "\\" + first_level_); }

}  // namespace velarix::testing
