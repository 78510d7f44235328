#include "app/qt/QtSingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include "log/AppFolders.h"
#include "platform/UserFolders.h"

namespace velarix {
namespace {

constexpr char kShowRequest[] = "show\n";
// Only asks the holder to answer. Any line but kShowRequest does, in every version.
constexpr char kPresenceRequest[] = "here\n";

}  // namespace

QString QtSingleInstance::ServerName(const std::string& key) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
          .toHex()
          .left(20);
  return QStringLiteral("velarix-") + QString::fromLatin1(digest);
}

QtSingleInstance::QtSingleInstance(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->canReadLine()) {
          const QByteArray line = peer->readLine(64);
          if (line == kShowRequest) emit ActivationRequested();
          peer->disconnectFromServer();
        }
      });
    }
  });
}

QtSingleInstance::~QtSingleInstance() = default;

std::int64_t QtSingleInstance::HolderPid() const {
  qint64 pid = 0;
  return lock_ != nullptr && lock_->getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

SingleInstance::Outcome QtSingleInstance::HandOver(const std::string& key,
                                                   std::chrono::milliseconds wait,
                                                   bool show_window) {
  const QString server_name = ServerName(key);
  if (folder_.empty()) {
    folder_ = AgentFolder(UserFolders::Current(), static_cast<size_t>(server_name.size()));
  }
  name_ = QString::fromStdString(folder_) + '/' + server_name;
  lock_ = std::make_unique<QLockFile>(name_ + QStringLiteral(".lock"));
  // Only a holder that no longer runs makes the lock stale, however long the agent has run.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    // Holding the lock, any socket of that name is a crashed copy's.
    QLocalServer::removeServer(name_);
    server_.listen(name_);
    return Outcome::kFirst;
  }
  if (lock_->error() != QLockFile::LockFailedError) {
    // A lock that cannot even be made guards nothing; run rather than not at all, and leave
    // alone a socket that may be another copy's.
    server_.listen(name_);
    return Outcome::kFirst;
  }
  // The running copy may still be starting up and not listen yet.
  const QDeadlineTimer deadline(wait);
  do {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
      socket.write(show_window ? kShowRequest : kPresenceRequest);
      socket.waitForBytesWritten(1000);
      // The holder closes the connection once it has taken the request. A holder that is stopped
      // or hung leaves it open: the system accepts connections on its behalf.
      if (socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForDisconnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
      }
      if (socket.state() == QLocalSocket::UnconnectedState) return Outcome::kHandedOver;
      break;
    }
    QThread::msleep(50);
  } while (!deadline.hasExpired());
  // The holder runs but does not answer: still, a second agent would upload twice.
  return Outcome::kNoAnswer;
}

}  // namespace velarix
