// The program's start-up and end on Windows.
#pragma once

namespace velarix {

// Runs the desktop agent until "Sair" or the end of the Windows session, and returns the exit
// status. A second start for the same settings file brings the first one's window to the front
// and returns 0. Asked for an answer on the command line (RunCommandLine), gives it on the console
// it was started from and returns.
int RunProgram();

// The facts the folder picker's flags depend on, read from this system: its platform family and
// the version of the common-controls library in use (0.0 when it cannot be read).
struct CommonControlsVersion {
  unsigned major = 0;
  unsigned minor = 0;
};
CommonControlsVersion LoadedCommonControlsVersion();
bool Windows95Family();

}  // namespace velarix
