#include "app/qt/QtProgramShell.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "app/qt/QtDialogs.h"
#include "app/qt/SettingsDialog.h"
#include "testing/app/AppTestSupport.h"

namespace velarix {
namespace {

// A request to end the program while the start shows a box ends the box, and the exit that
// follows still gives the run in progress its wait.
TEST(QtProgramShellTest, EndingTheStartsBoxesLeavesTheExitsWaitWhole) {
  testing::ExampleSettings settings;
  auto control = std::make_shared<testing::RunControl>();
  TFSettingsDialog window(testing::LatchWorkerFactory(control));
  ASSERT_TRUE(window.Controller().Running());

  QtProgramShell shell;
  QtDialogs dialogs;
  bool inner_returned = false;
  QTimer::singleShot(0, [&] {
    // A box within a box: both end, the inner one first.
    QTimer::singleShot(0, [&] { shell.EndModalLoops(); });
    dialogs.ShowError("a caixa de dentro");
    inner_returned = true;
  });
  dialogs.ShowError("A pasta LOG não pôde ser criada.");  // returns once ended
  EXPECT_TRUE(inner_returned);

  // The run stops at its next file and its completion arrives within the wait.
  EXPECT_TRUE(window.StopRun(std::chrono::seconds(30)));
  EXPECT_FALSE(window.Controller().Running());
}

}  // namespace
}  // namespace velarix
