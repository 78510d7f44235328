// One agent per user and settings file: a second copy started by the same user for the same file
// hands over to the running one, which brings its window to the front, and exits. Two agents
// would upload every document twice. The lock and the socket live in a private folder of the
// user's own, the same in every session (AgentFolder), so another user's agent never stands in
// the way and the user's own sessions always meet.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

namespace velarix {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // key is the settings file's path; the lock and the socket are in folder, named after a hash
  // of key.
  SingleInstance(const std::string& key, const std::string& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Outcome {
    kFirst,       // this copy now holds key and answers later copies
    kHandedOver,  // another copy holds key and was asked to show its window: exit
    kNoAnswer,    // another copy holds key but did not answer within the wait: exit, and say so
  };
  // Takes key, or hands over to the copy that holds it, waiting up to wait for it to listen. A
  // lock or socket left by a crashed copy is taken over.
  Outcome HandOver(std::chrono::milliseconds wait = std::chrono::seconds(3));
  // The process id of the copy that holds key, or 0 when it is unknown.
  qint64 HolderPid() const;

  // The local socket's file name for key; the lock file is the same name with ".lock".
  static QString ServerName(const std::string& key);

 signals:
  // A later copy asked for the window.
  void ActivationRequested();

 private:
  void ReadRequest();

  QString name_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace velarix
