/*
 * Path helpers shared by all platforms, built on each platform's PathSeparator and FileNamePart.
 */
#include "platform/Path.h"

namespace velarix {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  path.push_back(PathSeparator());
  path.append(name);
  return path;
}

std::string_view FolderPart(std::string_view path) {
  // The path minus its name suffix, so the last separator stays in the folder part.
  return path.substr(0, path.size() - FileNamePart(path).size());
}

}  // namespace velarix
