/*
 * Entry point that passes the arguments to RunProgram and returns its result.
 */
#include "app/qt/Program.h"

int main(int argc, char** argv) { return velarix::RunProgram(argc, argv); }
