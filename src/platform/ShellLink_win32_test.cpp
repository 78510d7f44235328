/*
 * Tests the shortcut functions against real files in a temporary folder. A written shortcut reads
 * back field by field and can be overwritten. A missing file and a non-shortcut file both read as
 * false. Writing below a plain file throws the documented message, and StartupFolder names an
 * existing folder with the expected ending.
 */
#include "platform/ShellLink_win32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "platform/Error.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// A shortcut written is read back as the shell keeps it, the way the installer's is.
TEST(ShellLinkTest, WrittenShortcutIsReadBackAsTheShellKeepsIt) {
  TempDir dir;
  // The folder name has a space and a non-ASCII letter, so the paths must survive the UTF-8 to
  // wide conversion and back unchanged.
  testing::WriteFile(dir / "Programa com espaço/velarix.exe", "");
  ShellLink written;
  written.target = dir / "Programa com espaço/velarix.exe";
  written.arguments = "--bandeja";
  written.working_folder = dir / "Programa com espaço";
  written.icon = written.target;
  written.icon_index = 0;
  const std::string path = dir / "Inicializar/Velarix.lnk";
  testing::MakeDirs(dir / "Inicializar");
  WriteShellLink(path, written);

  ShellLink read;
  ASSERT_TRUE(ReadShellLink(path, &read));
  EXPECT_EQ(read.target, written.target);
  EXPECT_EQ(read.arguments, "--bandeja");
  EXPECT_EQ(read.working_folder, written.working_folder);
  EXPECT_EQ(read.icon, written.icon);
  EXPECT_EQ(read.icon_index, 0);

  // Written again over it, with no arguments, as an older installer made it.
  written.arguments.clear();
  // Overwriting must drop the old arguments rather than keep them.
  WriteShellLink(path, written);
  ASSERT_TRUE(ReadShellLink(path, &read));
  EXPECT_EQ(read.arguments, "");
}

TEST(ShellLinkTest, NoShortcutIsReadAndOneThatCannotBeWrittenSaysWhere) {
  TempDir dir;
  ShellLink read;
  EXPECT_FALSE(ReadShellLink(dir / "nada.lnk", &read));
  testing::WriteFile(dir / "texto.lnk", "não é um atalho");
  // The file exists but holds plain text, so loading it as a shortcut fails and the result is
  // false.
  EXPECT_FALSE(ReadShellLink(dir / "texto.lnk", &read));

  ShellLink link;
  link.target = dir / "velarix.exe";
  // A plain file named arquivo sits where a folder would be, so no shortcut can be saved below it.
  testing::WriteFile(dir / "arquivo", "");
  const std::string path = dir / "arquivo/Velarix.lnk";
  try {
    WriteShellLink(path, link);
    FAIL() << "no error";
  } catch (const Error& error) {
    // rfind from position 0 checks that the message starts with the prefix, since the system's
    // reason after it varies.
    EXPECT_EQ(std::string(error.what()).rfind("Unable to write to " + path + ": ", 0), 0u)
        << error.what();
  }
}

TEST(ShellLinkTest, StartupFolderIsTheUsersAndIsThere) {
  const std::string folder = StartupFolder();
  std::string lower = folder;
  // The path is lowered so both spellings match, then its last 28 characters are compared, which
  // is the length of the expected suffix.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Windows writes "Startup", Wine "StartUp".
  EXPECT_EQ(lower.size() >= 28 ? lower.substr(lower.size() - 28) : lower,
            "\\start menu\\programs\\startup")
      << folder;
  EXPECT_TRUE(std::filesystem::is_directory(testing::FsPath(folder))) << folder;
}

}  // namespace
}  // namespace velarix
