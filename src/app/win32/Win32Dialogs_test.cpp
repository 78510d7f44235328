/*
 * Tests the Win32 side of the dialogs and its neighbours. BrowseCallback is driven directly with
 * real shell items, a recording dialog window and fake Dialogs, so the picker's decisions can be
 * seen without the shell's own dialog. Further tests check DisabledThreadWindows on real windows,
 * TrayTooltip's cut to the room of szTip, WindowQueue's hand-off from a worker thread, and the
 * common-controls version that decides the browse flags.
 */
#include "app/win32/Win32Dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/FolderPicker.h"
#include "app/win32/Program.h"
#include "app/win32/TrayIcon.h"
#include "app/win32/WindowQueue.h"
#include "platform/CodePage.h"
#include "platform/WideText_win32.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/win32/Win32TestSupport.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::RecordingDialogWindow;
using testing::TempDir;

// Items from ILCreateFromPathW and SHGetSpecialFolderLocation are given back with CoTaskMemFree.
struct FreeItem {
  void operator()(ITEMIDLIST* item) const { CoTaskMemFree(item); }
};
using Item = std::unique_ptr<ITEMIDLIST, FreeItem>;

// Null when the path gives no item; each test asserts on this before using the item.
Item ItemOf(const std::string& path) { return Item(ILCreateFromPathW(Utf8ToWide(path).c_str())); }

class BrowseCallbackTest : public ::testing::Test {
 protected:
  // Shell item calls need COM on the test thread; the matching CoUninitialize runs in the
  // destructor.
  BrowseCallbackTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~BrowseCallbackTest() override { CoUninitialize(); }

  // Calls the callback as the dialog would, with data pointing at start_.
  int Notify(UINT notification, LPARAM argument) {
    return BrowseCallback(dialog_.handle(), notification, argument,
                          reinterpret_cast<LPARAM>(&start_));
  }

  std::string start_ = "C:\\";
  RecordingDialogWindow dialog_;
  FakeDialogs dialogs_;
  // Makes Dialogs::Current() refer to dialogs_ for the test's lifetime, so the callback's
  // questions and errors are recorded instead of shown.
  ScopedDialogs scoped_{&dialogs_};
};

TEST_F(BrowseCallbackTest, OpeningSelectsTheStartingPath) {
  // BFFM_INITIALIZED carries no argument. The callback answers by selecting start_ and returns 0.
  EXPECT_EQ(Notify(BFFM_INITIALIZED, 0), 0);
  EXPECT_EQ(dialog_.requests, std::vector<std::wstring>{L"select C:\\"});
}

// The OK button's state for each selected item: Wine's own dialog re-enables OK after the
// callback, so only here can the decision itself be seen.
TEST_F(BrowseCallbackTest, SelectionEnablesOkOnlyForAnExistingFolderOfTheFileSystem) {
  TempDir dir;
  // Spaces and accents check the UTF-8 conversion in both directions.
  testing::MakeDirs(dir / "pasta com espaço é ç");
  testing::MakeDirs(dir / "vai sumir");
  testing::WriteFile(dir / "nota.xml", "<a/>");
  Item folder = ItemOf(dir / "pasta com espaço é ç");
  Item file = ItemOf(dir / "nota.xml");
  // The item is made while the folder exists. The folder is then removed, so the item names a path
  // that is no longer there.
  Item vanished = ItemOf(dir / "vai sumir");
  ASSERT_TRUE(folder && file && vanished);
  ASSERT_TRUE(RemoveDirectoryW(Utf8ToWide(dir / "vai sumir").c_str()));
  ITEMIDLIST* computer = nullptr;
  // CSIDL_DRIVES is the Computer folder, which has no file-system path.
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  Item virtual_folder(computer);

  const struct {
    const char* what;
    const ITEMIDLIST* item;
    const wchar_t* expected;
  } cases[] = {
      {"an existing folder", folder.get(), L"ok on"},
      {"a file", file.get(), L"ok off"},
      {"a folder that is gone", vanished.get(), L"ok off"},
      {"a virtual folder", virtual_folder.get(), L"ok off"},
  };
  for (const auto& c : cases) {
    // Cleared on each round, so each case sees only its own request.
    dialog_.requests.clear();
    EXPECT_EQ(Notify(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(c.item)), 0) << c.what;
    EXPECT_EQ(dialog_.requests, std::vector<std::wstring>{c.expected}) << c.what;
  }
  EXPECT_TRUE(dialogs_.questions.empty());
}

// A typed name the dialog did not accept, as Wine's dialog never reports it: in both forms of
// the notification, with the user's two answers.
TEST_F(BrowseCallbackTest, TypedNameThatIsNoFolderAsksAndYesKeepsTheDialogOpenWithOkOff) {
  // Quotes, accents and a printf-like %s must appear literally in the question.
  const std::wstring wide = L"C:\\notas \"2024\" ção 100%s";
  // The narrow form is in the system code page, as the A notification carries it.
  const std::string narrow = ToCodePage("C:\\notas \"2024\" ção 100%s");
  const std::string question =
      "Pasta \"C:\\notas \"2024\" ção 100%s\" não existe. Deseja prosseguir ?";
  const struct {
    UINT notification;
    LPARAM name;
  } forms[] = {
      {BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(wide.c_str())},
      {BFFM_VALIDATEFAILEDA, reinterpret_cast<LPARAM>(narrow.c_str())},
  };
  for (const auto& form : forms) {
    for (bool yes : {true, false}) {
      SCOPED_TRACE(std::to_string(form.notification) + (yes ? " yes" : " no"));
      dialogs_.questions.clear();
      dialog_.requests.clear();
      dialogs_.answer_yes = yes;
      // Yes returns 1, which keeps the dialog open, and turns OK off. No returns 0 and sends no
      // request.
      EXPECT_EQ(Notify(form.notification, form.name), yes ? 1 : 0);
      EXPECT_EQ(dialogs_.questions, std::vector<std::string>{question});
      EXPECT_EQ(dialog_.requests,
                yes ? std::vector<std::wstring>{L"ok off"} : std::vector<std::wstring>{});
    }
  }
}

// Four windows: visible and enabled, already disabled, hidden, and one destroyed while it is
// disabled, which the destructor must skip.
TEST(DisabledThreadWindowsTest, DisablesOnlyTheVisibleEnabledOnesAndEnablesAgainThoseThatRemain) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Velarix.TestTopLevel";
  RegisterClassExW(&window_class);
  const auto make = [&](bool visible, bool enabled) {
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"",
                                  WS_OVERLAPPED | (visible ? WS_VISIBLE : 0), 0, 0, 50, 50, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    EnableWindow(window, enabled);
    return window;
  };
  HWND shown = make(true, true);
  HWND already_disabled = make(true, false);
  HWND hidden = make(false, true);
  HWND closed_meanwhile = make(true, true);
  {
    const DisabledThreadWindows disabled;
    EXPECT_FALSE(IsWindowEnabled(shown));
    EXPECT_FALSE(IsWindowEnabled(closed_meanwhile));
    EXPECT_FALSE(IsWindowEnabled(already_disabled));
    EXPECT_TRUE(IsWindowEnabled(hidden));
    // Destroyed inside the scope, so the destructor meets a handle that no longer names a window.
    DestroyWindow(closed_meanwhile);
  }
  EXPECT_TRUE(IsWindowEnabled(shown));
  EXPECT_FALSE(IsWindowEnabled(already_disabled));
  EXPECT_TRUE(IsWindowEnabled(hidden));
  for (HWND window : {shown, already_disabled, hidden}) DestroyWindow(window);
}

TEST(TrayTooltipTest, FitsTheTooltipsRoomWithoutBreakingACharacter) {
  const std::string accents = "Última execução às 14:05\nenviados 3, não aceitos 1";
  // The room is 127 units. 126 letters plus a pair of surrogates would need 128, so the pair is
  // dropped whole; with 125 letters the pair fits, for exactly 127.
  const struct {
    std::string text;
    std::wstring expected;
  } cases[] = {
      {accents, Utf8ToWide(accents)},
      {std::string(127, 'a'), std::wstring(127, L'a')},
      {std::string(200, 'a'), std::wstring(127, L'a')},
      // A character beyond the basic plane takes two units: it goes whole or not at all.
      {std::string(126, 'a') + "\xF0\x9F\x98\x80", std::wstring(126, L'a')},
      {std::string(125, 'a') + "\xF0\x9F\x98\x80", std::wstring(125, L'a') + L"\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrayTooltip(c.text), c.expected) << c.text;
  }
}

// On its own thread RunAndWait runs the call at once. From a worker it waits until the window
// thread has run the call, and an exception thrown by the call is shown through Dialogs as an
// error.
TEST(WindowQueueTest, RunsOnTheWindowThreadWhileTheWorkerWaitsAndShowsWhatEscapes) {
  FakeDialogs dialogs;
  ScopedDialogs scoped(&dialogs);
  WindowQueue queue;
  const DWORD window_thread = GetCurrentThreadId();

  DWORD ran_on = 0;
  queue.RunAndWait([&] { ran_on = GetCurrentThreadId(); });
  EXPECT_EQ(ran_on, window_thread);  // on its own thread: at once

  ran_on = 0;
  bool worker_done = false;
  std::thread worker([&] {
    queue.RunAndWait([&] { ran_on = GetCurrentThreadId(); });
    // Only once the call has run on the window thread.
    worker_done = ran_on == window_thread;
    queue.RunAndWait([] { throw std::runtime_error("falha no fim da execução"); });
  });
  // The calls arrive while the window thread is in a loop of its own, as inside a message box.
  EXPECT_TRUE(testing::PumpUntil([&] { return !dialogs.errors.empty(); }));
  worker.join();
  EXPECT_TRUE(worker_done);
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{"falha no fim da execução"});
}

TEST(StartupFactsTest, TheCommonControlsInUseGiveTheDialogEveryFlag) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_TAB_CLASSES;
  // Loads the common controls, so that their version can be read.
  InitCommonControlsEx(&controls);
  const CommonControlsVersion version = LoadedCommonControlsVersion();
  // Windows gives the version 6 the manifest asks for; Wine's library says 5.81. Either is at
  // least 5.80, which turns every flag on; a version that could not be read (0.0) would not.
  EXPECT_GE(version.major * 65536u + version.minor, 5u * 65536u + 80u);
  // Outside the 95 family, the picker facts depend only on the version that was read.
  EXPECT_FALSE(Windows95Family());
  // Facts built from the same inputs as at startup must give every browse flag, the value expected
  // here.
  EXPECT_EQ(BrowseFlags(PickerFactsFor(Windows95Family(), version.major, version.minor)), 0x71u);
}

}  // namespace
}  // namespace velarix
