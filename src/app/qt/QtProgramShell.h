// What the program's life asks of the Qt shell besides its window.
#pragma once

#include "app/ProgramLifetime.h"

namespace velarix {

class QtProgramShell : public ProgramShell {
 public:
  // Every dialog in its modal loop (a box of the start) is rejected, the innermost first. Not
  // QCoreApplication::exit: that would also end at once every event loop the thread runs later
  // until the main loop has run, the exit's wait for the run among them.
  void EndModalLoops() override;
};

}  // namespace velarix
