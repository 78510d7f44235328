// Whether someone other than the running user and the system's administrator could change the
// file a path names, or put another file in its place. A program started at every login runs as
// the user with whatever is at its path then, so that path must be the user's and the system's
// alone, from the file itself up to the root.
#pragma once

#include <string>

namespace velarix {

// The first of path and the folders above it, from path up to the root, that someone other than
// the running user and the administrator can change; empty when there is none.
//
// Linux: a file or folder that belongs to another user (who can change its mode), that everyone
// may write, or that a group may write other than the user's own private group (the group of the
// user's name with no other members). A folder everyone may write counts even with the sticky bit
// (/tmp): that bit keeps others from renaming or deleting the user's entry while it is there, but
// not from making one of that name once the user's is gone, as /tmp is emptied at every boot,
// and an entry started at login outlives the copy it was written for. Where symbolic links on the
// way lead is looked at first, then the way through them. A path that cannot be examined counts
// as open: nothing vouches for it.
//
// Windows: a file or folder whose access list gives Everyone, Users, Authenticated Users or the
// interactive users the right to write its data (in a folder: to add files beside the program),
// delete it, remove what is in it, or change its access list or owner; also one with no access
// list at all, which lets everyone do anything (a FAT drive). Another user's ownership is not
// looked at. A folder's right to add subfolders alone does not count: every drive's root gives it
// to all users.
std::string OpenToOthers(const std::string& path);

}  // namespace velarix
