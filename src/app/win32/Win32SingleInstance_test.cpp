/*
 * Checks the single-instance handover end to end for one settings file. A first HandOver takes the
 * key, and other spellings of the same path meet that same key, while another file gets a key of
 * its own. A settings window is then created with the first instance's window class so that later
 * starts can reach it. Helper threads call HandOver while the test thread pumps messages, because
 * the request reaches the window as a sent message, and it is handled only while the window thread
 * pumps.
 */
#include "app/win32/Win32SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "app/win32/SettingsDialog.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/win32/Win32TestSupport.h"

namespace velarix {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

TEST(Win32SingleInstanceTest, OneAgentPerSettingsFileAndASecondStartBringsTheFirstToTheFront) {
  testing::ExampleSettings settings;
  const std::string& path = settings.path();
  Win32SingleInstance first;
  ASSERT_EQ(first.HandOver(path, 100ms, true), Outcome::kFirst);
  EXPECT_EQ(first.KeyScope(), SingleInstance::Scope::kSettingsFile);
  std::string other_spelling = path;
  // Each backslash becomes "/" and each byte is upper-cased, so the path names the same file in
  // another spelling and meets the key already taken.
  for (char& c : other_spelling) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Without the first one's window nobody answers.
  EXPECT_EQ(Win32SingleInstance().HandOver(other_spelling, 100ms, true), Outcome::kNoAnswer);
  // A path that goes down into "sub" and back up with ".." names the same file again, so this
  // start also finds the key taken.
  EXPECT_EQ(Win32SingleInstance().HandOver(settings.dir() / "sub\\..\\velarix.ini", 100ms, true),
            Outcome::kNoAnswer);
  // A different file in the same folder has a key of its own, so this start is first as well.
  EXPECT_EQ(Win32SingleInstance().HandOver(settings.dir() / "outro.ini", 100ms, true),
            Outcome::kFirst);

  testing::FakeDialogs dialogs;
  ScopedDialogs scoped(&dialogs);
  auto control = std::make_shared<testing::RunControl>();
  // The window is given first.WindowClass() as its class, which is what a later HandOver looks
  // for.
  TFSettingsDialog window(first.WindowClass(), testing::LatchWorkerFactory(control));
  window.SetTrayAvailable([] { return true; });
  window.ShowFirst();
  // With a tray available, closing leaves the window hidden, the state the next two starts act on.
  SendMessageW(window.Window(), WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindowVisible(window.Window()));
  // A start in the tray (at logon) only makes sure the agent is there: it answers, unseen.
  Outcome at_logon = Outcome::kNoAnswer;
  std::atomic<bool> answered{false};
  std::thread quiet([&] {
    at_logon = Win32SingleInstance().HandOver(path, 5s, false);
    answered = true;
  });
  // PumpUntil keeps this thread handling messages; without it, the sent request would wait here
  // unanswered.
  EXPECT_TRUE(testing::PumpUntil([&] { return answered.load(); }));
  quiet.join();
  EXPECT_EQ(at_logon, Outcome::kHandedOver);
  testing::PumpFor(200ms);
  EXPECT_FALSE(IsWindowVisible(window.Window()));
  // The second start's request is a sent message: it is handled while this thread waits in it.
  Outcome second_start = Outcome::kNoAnswer;
  std::thread second([&] { second_start = Win32SingleInstance().HandOver(path, 5s, true); });
  // The window becoming visible again shows that the request with show_window true was handled
  // here, during the pump.
  EXPECT_TRUE(testing::PumpUntil([&] { return IsWindowVisible(window.Window()) != FALSE; }));
  second.join();
  EXPECT_EQ(second_start, Outcome::kHandedOver);
  control->Release();
  EXPECT_TRUE(window.StopRun(10s));
}

}  // namespace
}  // namespace velarix
