/*
 * Windows form: compacts the process's default heap, releasing its free blocks.
 */
#include "platform/Memory.h"
#include "platform/Windows_win32.h"

namespace velarix {

void ReturnFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace velarix
