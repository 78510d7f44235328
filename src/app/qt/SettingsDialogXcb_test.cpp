// The settings window on a real X server under a window manager (XcbTestMain.cpp).
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "app/qt/SettingsDialog.h"
#include "testing/XServer.h"
#include "testing/app/AppTestSupport.h"

namespace velarix {
namespace {

// Asks the window manager to act on window, as a click on its title bar buttons or a taskbar
// does: message is a client message of the window-manager conventions, sent to the root window.
void AskWindowManager(const QWidget& window, const char* message, uint32_t argument) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t* connection = x11->connection();
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(message)), message);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_client_message_event_t event = {};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window.winId());
  event.type = atom->atom;
  event.data.data32[0] = argument;
  event.data.data32[1] = 2;  // for _NET_CLOSE_WINDOW: sent on the user's behalf
  std::free(atom);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

class SettingsDialogXcbTest : public ::testing::Test {
 protected:
  SettingsDialogXcbTest() {
    window_.SetTrayAvailable([] { return true; });
  }
  ~SettingsDialogXcbTest() override {
    control_->honour_stop = true;
    window_.StopRun(std::chrono::seconds(30));
  }

  testing::ExampleSettings settings_;
  testing::FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  std::shared_ptr<testing::RunControl> control_ = std::make_shared<testing::RunControl>();
  TFSettingsDialog window_{testing::LatchWorkerFactory(control_)};
};

TEST_F(SettingsDialogXcbTest, RestoreBringsTheWindowBackNormalAndActiveHoweverItWasHidden) {
  const struct {
    const char* how;
    const char* message;
    uint32_t argument;
  } ways[] = {
      {"closed", "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME},
      {"minimised", "WM_CHANGE_STATE", 3},  // IconicState
  };
  QWidget other_program;
  other_program.setGeometry(0, 0, 300, 200);
  other_program.show();
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  const QPoint place = window_.pos();
  for (const auto& way : ways) {
    // The window manager's notices race with the restore, so one lucky try proves little.
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(std::string(way.how) + ", attempt " + std::to_string(attempt));
      AskWindowManager(window_, way.message, way.argument);
      ASSERT_TRUE(QTest::qWaitFor([this] { return window_.isHidden(); }, 5000));
      ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.windowHandle()->isExposed(); }, 5000));
      EXPECT_TRUE(window_.isMinimized());
      // The user goes on in another program meanwhile.
      other_program.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other_program, 5000));

      window_.RestoreWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, 5000));
      // Whatever the window manager still has to say about the earlier state arrives now.
      QTest::qWait(300);
      EXPECT_TRUE(window_.isVisible());
      EXPECT_FALSE(window_.isMinimized());
      EXPECT_TRUE(window_.windowHandle()->isExposed());
      EXPECT_TRUE(window_.isActiveWindow());
      EXPECT_FALSE(other_program.isActiveWindow());
      EXPECT_EQ(window_.pos(), place);
    }
  }
}

// A notice is the tray icon's own message, shown beside the icon in a real tray host; a click on
// it runs the handler the program set. Skipped without a tray host (trayer).
TEST_F(SettingsDialogXcbTest, ANoticeIsTheTrayIconsMessageAndAClickOnItRunsTheHandler) {
  const std::string trayer = testing::FindProgram("trayer");
  if (trayer.empty()) GTEST_SKIP() << "needs a tray host (Debian trayer)";
  testing::ChildProgram host(
      {trayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  window_.ShowTrayIcon();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.TrayIcon1->geometry().isEmpty(); }, 10000));
  int clicked = 0;
  window_.Notices().SetClickedHandler([&clicked] { ++clicked; });

  window_.Notices().ShowNotice("Arquivo inválido", "nota_4181.xml: linha 1, coluna 1");
  QWidget* balloon = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&balloon] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (widget->isVisible() &&
              std::strcmp(widget->metaObject()->className(), "QBalloonTip") == 0) {
            balloon = widget;
          }
        }
        return balloon != nullptr;
      },
      5000));
  QStringList texts;
  for (const QLabel* label : balloon->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Arquivo inválido")))
      << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("nota_4181.xml: linha 1, coluna 1")) << texts.join('|').toStdString();
  // Beside the icon, at the top right where the host is.
  const QRect icon = window_.TrayIcon1->geometry();
  EXPECT_LT((balloon->geometry().center() - icon.center()).manhattanLength(), 400);

  QTest::mouseClick(balloon, Qt::LeftButton, {}, balloon->rect().center());
  EXPECT_TRUE(QTest::qWaitFor([&clicked] { return clicked > 0; }, 5000));
  EXPECT_EQ(clicked, 1);
  window_.TrayIcon1->hide();
}

}  // namespace
}  // namespace velarix
