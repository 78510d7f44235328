#include "app/qt/QtSingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <cstring>
#include <future>

#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

class QtSingleInstanceTest : public ::testing::Test {
 protected:
  // Each test its own runtime folder, so that tests running side by side do not meet.
  TempDir dir_;
  std::string key_ = dir_ / "velarix.ini";
  std::string run_ = dir_.path();
  QString socket_path_ = QString::fromStdString(run_) + '/' + QtSingleInstance::ServerName(key_);
  QString lock_path_ = socket_path_ + ".lock";
};

// The hand-over of a second copy, made on another thread while this one serves the first copy,
// as two processes would.
SingleInstance::Outcome HandOverBeside(QtSingleInstance& second, const std::string& key,
                                       bool show_window = true) {
  std::future<SingleInstance::Outcome> outcome = std::async(
      std::launch::async,
      [&second, &key, show_window] { return second.HandOver(key, kHandOverWait, show_window); });
  while (outcome.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return outcome.get();
}

TEST_F(QtSingleInstanceTest, SecondCopyHandsOverAndTheFirstIsAskedForItsWindow) {
  QtSingleInstance first(run_);
  ASSERT_EQ(first.HandOver(key_, kHandOverWait, true), SingleInstance::Outcome::kFirst);
  EXPECT_TRUE(QFile::exists(lock_path_));
  EXPECT_TRUE(QFile::exists(socket_path_));
  QSignalSpy activated(&first, &QtSingleInstance::ActivationRequested);

  QtSingleInstance second(run_);
  EXPECT_EQ(HandOverBeside(second, key_), SingleInstance::Outcome::kHandedOver);
  EXPECT_EQ(activated.count(), 1);
  // A start in the tray only makes sure the agent is there.
  QtSingleInstance at_login(run_);
  EXPECT_EQ(HandOverBeside(at_login, key_, false), SingleInstance::Outcome::kHandedOver);
  EXPECT_EQ(activated.count(), 1);

  // Another settings file is another agent, and so is another user's (another runtime folder).
  QtSingleInstance other(run_);
  EXPECT_EQ(other.HandOver(dir_ / "outra.ini", kHandOverWait, true),
            SingleInstance::Outcome::kFirst);
  testing::MakeDirs(dir_ / "outro-usuario");
  QtSingleInstance other_user(dir_ / "outro-usuario");
  EXPECT_EQ(other_user.HandOver(key_, kHandOverWait, true), SingleInstance::Outcome::kFirst);
}

TEST_F(QtSingleInstanceTest, NamesDependOnTheSettingsPathOnly) {
  EXPECT_EQ(QtSingleInstance::ServerName("/opt/velarix/velarix.ini"),
            QtSingleInstance::ServerName("/opt/velarix/velarix.ini"));
  EXPECT_NE(QtSingleInstance::ServerName("/opt/velarix/velarix.ini"),
            QtSingleInstance::ServerName("/opt/velarix2/velarix.ini"));
  EXPECT_TRUE(QtSingleInstance::ServerName("/pasta com espaço/ç.ini").startsWith("velarix-"));
}

TEST_F(QtSingleInstanceTest, SocketAndLockLeftByACrashedCopyAreTakenOver) {
  // A socket file nobody listens on, as a killed copy leaves it.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = socket_path_.toLocal8Bit();
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  // A lock file naming a process that has ended.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  testing::WriteFile(
      lock_path_.toStdString(),
      std::to_string(child) + "\nvelarix\n" + QSysInfo::machineHostName().toStdString() + "\n");

  QtSingleInstance first(run_);
  EXPECT_EQ(first.HandOver(key_, kHandOverWait, true), SingleInstance::Outcome::kFirst);
  QSignalSpy activated(&first, &QtSingleInstance::ActivationRequested);
  QtSingleInstance second(run_);
  EXPECT_EQ(HandOverBeside(second, key_), SingleInstance::Outcome::kHandedOver);
  EXPECT_EQ(activated.count(), 1);
  // A start in the tray only makes sure the agent is there.
  QtSingleInstance at_login(run_);
  EXPECT_EQ(HandOverBeside(at_login, key_, false), SingleInstance::Outcome::kHandedOver);
  EXPECT_EQ(activated.count(), 1);
}

// A holder that is alive but cannot take the request: its socket is gone, or it is stopped or hung
// (the system still accepts connections on its behalf, but nobody reads them).
TEST_F(QtSingleInstanceTest, HolderThatDoesNotAnswerStillKeepsASecondCopyOut) {
  const struct {
    const char* what;
    bool listen_without_reading;
  } cases[] = {{"socket removed", false}, {"nobody reads the socket", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QtSingleInstance first(run_);
    ASSERT_EQ(first.HandOver(key_, kHandOverWait, true), SingleInstance::Outcome::kFirst);
    QFile::remove(socket_path_);
    int fd = -1;
    if (c.listen_without_reading) {
      fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      const QByteArray path = socket_path_.toLocal8Bit();
      std::memcpy(address.sun_path, path.constData(), path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(listen(fd, 8), 0);
    }
    QtSingleInstance second(run_);
    EXPECT_EQ(second.HandOver(key_, std::chrono::milliseconds(300), true),
              SingleInstance::Outcome::kNoAnswer);
    EXPECT_EQ(second.HolderPid(), QCoreApplication::applicationPid());
    if (fd >= 0) close(fd);
    QFile::remove(socket_path_);
  }
}

}  // namespace
}  // namespace velarix
