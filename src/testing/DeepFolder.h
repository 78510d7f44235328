// A folder nested so deep that its path is longer than the system takes in one call, built and
// removed a level at a time, for tests of paths beyond that limit.
#pragma once

#include <cstddef>
#include <string>

namespace velarix::testing {

class DeepFolder {
 public:
  // Creates levels of long names inside base until the path is at least min_length bytes.
  DeepFolder(const std::string& base, size_t min_length);
  // Removes the levels and everything in them.
  ~DeepFolder();
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // The deepest folder's full path.
  const std::string& path() const { return path_; }

 private:
  std::string base_;
  std::string first_level_;
  std::string path_;
};

}  // namespace velarix::testing
