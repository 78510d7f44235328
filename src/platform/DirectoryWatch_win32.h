// Changes to directory trees on Windows, through ReadDirectoryChangesW: one handle for each
// watched tree, since Windows refuses to rename or move a folder while a handle is open on a
// folder inside it.
#pragma once

#include <memory>

#include "platform/Env.h"

namespace velarix {

// A new, empty watch, to be used from one thread for its whole life. Not yet what
// Env::WatchDirectories gives: the system cancels a read when the thread that issued it ends, and
// every run is a thread of its own, so each run would find its reads cancelled and list
// everything. A thread that lives as long as the watch and issues every read would remove that.
std::unique_ptr<DirectoryWatch> NewWindowsDirectoryWatch();

}  // namespace velarix
