// Notices where the desktop has no tray: they go to the desktop's notification service on the
// session bus, and a click on one runs the handler. A private bus (dbus-daemon) carries them to a
// stand-in for the service in this process; without dbus-daemon the tests are skipped. The tray's
// own message is tested on a real X server with a tray host (SettingsDialogXcb_test.cpp).
#include "app/qt/QtNotifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "testing/XServer.h"
#include "testing/app/AppTestSupport.h"

namespace velarix {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The desktop's notification service as far as the notifier uses it: it records each notice and
// answers with its number.
class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString app, icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
    uint id;
  };

  QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
  int capability_questions = 0;
  std::vector<Notice> notices;

 public slots:
  QStringList GetCapabilities() {
    ++capability_questions;
    return capabilities;
  }
  uint Notify(const QString& app_name, uint /*replaces_id*/, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    notices.push_back({app_name, app_icon, summary, body, actions, hints, expire_timeout,
                       static_cast<uint>(40 + notices.size())});
    return notices.back().id;
  }
};

// A session bus of the test's own, with the stand-in service on it.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string daemon = testing::FindProgram("dbus-daemon");
    if (daemon.empty()) return;
    const std::string socket = dir_ / "bus";
    const std::string config = dir_ / "bus.conf";
    testing::WriteFile(config, "<busconfig><type>session</type><listen>unix:path=" + socket +
                                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                   "</busconfig>\n");
    daemon_ = std::make_unique<testing::ChildProgram>(
        std::vector<std::string>{daemon, "--config-file=" + config, "--nofork", "--nopidfile"});
    const QString address = QString::fromStdString("unix:path=" + socket);
    if (!QTest::qWaitFor([&socket] { return std::filesystem::exists(socket); }, 10000)) return;
    QDBusConnection::connectToBus(address, kServerName);
    QDBusConnection server(kServerName);
    if (!server.isConnected()) return;
    server.registerObject(kPath, &service, QDBusConnection::ExportAllSlots);
    server.registerService(kService);
    client_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, kClientName));
  }
  ~PrivateBus() {
    client_.reset();
    QDBusConnection::disconnectFromBus(kClientName);
    QDBusConnection::disconnectFromBus(kServerName);
  }

  // Empty when dbus-daemon is missing or did not start.
  bool running() const { return client_ && client_->isConnected(); }
  const QDBusConnection& client() const { return *client_; }

  // What the service says when the user clicks notice id, or when it goes.
  void Signal(const char* name, uint id, const QVariant& argument) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QString::fromLatin1(name));
    signal << id << argument;
    QDBusConnection(kServerName).send(signal);
  }

  FakeNotificationService service;

 private:
  const QString kServerName = QStringLiteral("velarix-test-notification-service");
  const QString kClientName = QStringLiteral("velarix-test-notifier");
  testing::TempDir dir_;
  std::unique_ptr<testing::ChildProgram> daemon_;
  std::unique_ptr<QDBusConnection> client_;
};

class QtNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.running()) GTEST_SKIP() << "needs dbus-daemon (Debian dbus-daemon)";
    notifier_.UseBus(bus_.client());
    notifier_.SetClickedHandler([this] { ++clicked_; });
  }

  bool tray_ = false;
  PrivateBus bus_;
  QPixmap picture_{QSize(16, 16)};
  QSystemTrayIcon icon_{QIcon(picture_)};
  QtNotifier notifier_{&icon_, [this] { return tray_; }};
  int clicked_ = 0;
};

TEST_F(QtNotifierTest, WithoutATrayANoticeGoesToTheDesktopsNotificationService) {
  const struct {
    const char* what;
    QStringList capabilities;
    const char* body;  // as the service gets it
  } cases[] = {
      {"a service that shows text as it is", {"body", "actions"}, "3 arquivos & <nota>.xml"},
      {"a service that reads markup",
       {"body", "body-markup", "actions"},
       "3 arquivos &amp; &lt;nota&gt;.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notifier_.UseBus(bus_.client());  // forgets what the service said it can do
    bus_.service.capabilities = c.capabilities;
    bus_.service.capability_questions = 0;
    bus_.service.notices.clear();
    notifier_.ShowNotice("Arquivos inválidos", "3 arquivos & <nota>.xml");
    notifier_.ShowNotice("Envios retomados", "segundo");
    ASSERT_TRUE(QTest::qWaitFor([this] { return bus_.service.notices.size() == 2; }, 10000));
    const FakeNotificationService::Notice& notice = bus_.service.notices[0];
    EXPECT_EQ(notice.app, "Velarix");
    EXPECT_EQ(notice.icon, "velarix");
    EXPECT_EQ(notice.summary, QString::fromUtf8("Arquivos inválidos"));
    EXPECT_EQ(notice.body.toStdString(), c.body);
    EXPECT_EQ(notice.actions, (QStringList{"default", "Abrir"}));
    EXPECT_EQ(notice.hints.value("desktop-entry").toString(), "velarix");
    EXPECT_EQ(notice.timeout, QtNotifier::kShownMs);
    EXPECT_EQ(bus_.service.notices[1].summary, "Envios retomados");
    // Asked once, for both notices.
    EXPECT_EQ(bus_.service.capability_questions, 1);
  }
}

// A click on one of the program's notices runs the handler, once; clicks on other programs'
// notices, and on a notice already gone, do nothing.
TEST_F(QtNotifierTest, AClickOnTheProgramsNoticeRunsTheHandler) {
  notifier_.ShowNotice("Aguardando envio", "Nada aceito há uma hora");
  notifier_.ShowNotice("Certificado recusado", "Veja a janela Documentos");
  ASSERT_TRUE(QTest::qWaitFor([this] { return bus_.service.notices.size() == 2; }, 10000));
  // Let the notifier take in the answers that carry the notices' numbers.
  QTest::qWait(50);
  const uint first = bus_.service.notices[0].id;
  const uint second = bus_.service.notices[1].id;

  bus_.Signal("ActionInvoked", 7, QStringLiteral("default"));  // another program's
  bus_.Signal("NotificationClosed", second, uint{2});
  bus_.Signal("ActionInvoked", second, QStringLiteral("default"));
  bus_.Signal("ActionInvoked", first, QStringLiteral("default"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return clicked_ > 0; }, 10000));
  bus_.Signal("ActionInvoked", first, QStringLiteral("default"));  // the same click again
  QTest::qWait(100);
  EXPECT_EQ(clicked_, 1);
}

// With a tray that shows messages and the icon in it, the notice is the icon's message and the
// bus is left alone; an icon not shown cannot show one, so the notice goes to the service.
TEST_F(QtNotifierTest, WithATrayTheNoticeIsTheIconsOwnMessage) {
  tray_ = true;
  icon_.show();
  notifier_.ShowNotice("Arquivo inválido", "pela bandeja");
  icon_.hide();
  notifier_.ShowNotice("Arquivo inválido", "pelo serviço");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !bus_.service.notices.empty(); }, 10000));
  QTest::qWait(50);
  ASSERT_EQ(bus_.service.notices.size(), 1u);
  EXPECT_EQ(bus_.service.notices[0].body, QString::fromUtf8("pelo serviço"));
  // A click on the tray's message runs the handler too.
  emit icon_.messageClicked();
  EXPECT_EQ(clicked_, 1);
}

}  // namespace
}  // namespace velarix

#include "QtNotifier_test.moc"
