#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/OpenToOthers.h"

namespace velarix {
namespace {

// The group gid belongs to the running user alone: the user's own group of the user's name,
// with no other member named in it.
bool UsersPrivateGroup(gid_t gid) {
  if (gid != getegid()) return false;
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* found_user = nullptr;
  if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size(), &found_user) != 0 ||
      found_user == nullptr || found_user->pw_name == nullptr) {
    return false;
  }
  const std::string name = found_user->pw_name;
  group members{};
  group* found_group = nullptr;
  if (getgrgid_r(gid, &members, buffer.data(), buffer.size(), &found_group) != 0 ||
      found_group == nullptr || found_group->gr_name == nullptr || name != found_group->gr_name) {
    return false;
  }
  for (char** member = found_group->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// Whether someone other than the user and root can change what st describes.
bool Open(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) return true;
  // A link's own mode means nothing: it is changed by replacing it, in the folder above it.
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && !UsersPrivateGroup(st.st_gid);
}

// The first open one of path and its folders, from path up, looking at each as it is (a link
// as a link).
std::string FirstOpen(const std::string& path) {
  std::string at = path;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  for (;;) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || Open(st)) return at;
    if (at == "/") return {};
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos) return {};
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

}  // namespace

std::string OpenToOthers(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return path;
    absolute = std::string(here) + "/" + path;
    std::free(here);
  }
  // Where the links on the way lead first, as that is what runs; then the way to them.
  char* resolved = realpath(absolute.c_str(), nullptr);
  if (resolved == nullptr) return absolute;
  const std::string target = resolved;
  std::free(resolved);
  if (std::string open = FirstOpen(target); !open.empty()) return open;
  return target == absolute ? std::string() : FirstOpen(absolute);
}

}  // namespace velarix
