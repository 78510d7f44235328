#include "platform/UserFolders.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {

int EnterFolder(const std::string& folder) {
  return SetCurrentDirectoryW(WidePath(folder).c_str()) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace velarix
