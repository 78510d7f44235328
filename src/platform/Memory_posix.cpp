/*
 * Hands freed heap memory back to the system on Linux.
 */
#include <malloc.h>

#include "platform/Memory.h"

namespace velarix {

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace velarix
