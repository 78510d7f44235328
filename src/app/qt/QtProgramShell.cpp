/*
 * Ends the program start's modal dialogs by rejecting them, one at a time.
 */
#include "app/qt/QtProgramShell.h"

#include <QApplication>
#include <QDialog>

namespace velarix {

void QtProgramShell::EndModalLoops() {
  // Stops when no widget is modal or the modal one is not a QDialog.
  while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    dialog->reject();
  }
}

}  // namespace velarix
