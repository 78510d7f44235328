// The process's memory as the system sees it.
#pragma once

namespace velarix {

// Gives the memory the program freed back to the system where the allocator keeps it for reuse,
// so that a large list dropped (the "Documentos" window closed) stops counting as the program's.
void ReturnFreeMemory();

}  // namespace velarix
