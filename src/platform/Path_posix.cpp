/*
 * Linux path rules: '/' alone separates, and AbsolutePath works lexically through std::filesystem.
 */
#include "platform/Path.h"

#include <filesystem>

namespace velarix {

char PathSeparator() { return '/'; }

std::string_view FileNamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
  std::filesystem::path absolute = path;
  if (absolute.is_relative()) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    // If the working directory cannot be read, the path stays relative but is still normalised.
    if (!error) absolute = cwd / absolute;
  }
  return absolute.lexically_normal().string();
}

}  // namespace velarix
