// How the platform reads a Windows access list for OpenToOthers (OpenToOthers.h). Windows only.
#pragma once

// clang-format off
#include "platform/Windows_win32.h"
// clang-format on

namespace velarix {

// Whether list, a file's or folder's access list, lets users other than this one change it: an
// entry for Everyone, Users, Authenticated Users or the interactive users, in force for the file
// itself (not only passed on to what a folder will hold), that allows writing its data (in a
// folder: adding files), deleting it, removing what is in it, or changing its access list or
// owner; or no list at all (nullptr), which allows everyone everything.
bool OpensToOthers(const ACL* list);

}  // namespace velarix
