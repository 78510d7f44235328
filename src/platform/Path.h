// The path rules of the platform the program runs on. The core joins a folder and a name by
// plain concatenation with the separator, as the run log shows them, so a folder that already
// ends in a separator gives a doubled one.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

// The separator put between a folder and a name: '\\' on Windows, '/' elsewhere.
char PathSeparator();

// dir, the separator and name, without looking at how dir ends.
std::string JoinPath(std::string_view dir, std::string_view name);

// The part after the last separator (on Windows the last backslash or the drive's colon), or
// the whole path when it has none.
std::string_view FileNamePart(std::string_view path);

// The part up to and including the last separator (as FileNamePart sees it), or empty.
std::string_view FolderPart(std::string_view path);

// path made absolute against the current directory and normalised, for messages that name a
// file: no "." segments or doubled separators, each ".." taken back with the name before it. On
// Windows by the system's own rules (drive-relative and root-relative forms, "/" read as "\").
// Never fails: a path that cannot be made absolute comes back normalised as it is.
std::string AbsolutePath(const std::string& path);

}  // namespace velarix
