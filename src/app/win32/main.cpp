/*
 * Hands control to RunProgram and returns its result as the process's exit code.
 */
#include "app/win32/Program.h"

int main() { return velarix::RunProgram(); }
