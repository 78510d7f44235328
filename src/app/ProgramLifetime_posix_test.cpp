#include <gtest/gtest.h>

#include "app/ProgramLifetime.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"

namespace velarix {
namespace {

// An installed copy whose history folder cannot be made does not start: it would keep a second
// history somewhere else and deliver everything again.
TEST(ProgramLifetimePosixTest, InstalledCopyWhoseHistoryFolderCannotBeMadeDoesNotStart) {
  testing::ExampleSettings settings;
  testing::ScopedCurrentDir cwd(settings.dir().path());
  testing::FakeDialogs dialogs;
  ScopedDialogs scoped_dialogs(&dialogs);
  testing::FakeProgramShell shell;
  testing::FakeInstance instance;
  testing::WriteFile(settings.dir() / "data", "a file where the folder goes");
  AppFolders installed;
  installed.installed = true;
  installed.settings_dir = settings.dir() / "config/";
  installed.application_dir = settings.dir() / "state/";
  installed.history_dir = settings.dir() / "data";

  ProgramLifetime lifetime(shell);
  EXPECT_EQ(lifetime.Start(installed, instance, nullptr), 1);
  const std::string told =
      "Não é possível usar a pasta " + settings.dir() / "data" + ": Not a directory";
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{told});
  EXPECT_NE(settings.LogText().find("-ERRO-Class: RunProgram-mensagem: " + told), std::string::npos)
      << settings.LogText();
  EXPECT_TRUE(instance.keys.empty()) << "no key taken for a start that does not go on";
  ClearAppFolders();
}

}  // namespace
}  // namespace velarix
