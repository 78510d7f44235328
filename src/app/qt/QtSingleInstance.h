// One agent per user and settings file, in Qt: a lock file, and a local socket on which the agent
// that holds it takes a later copy's request for its window. Both live in a private folder of the
// user's own, the same in every session (AgentFolder), so another user's agent never stands in
// the way and the user's own sessions always meet.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/ProgramLifetime.h"

namespace velarix {

class QtSingleInstance : public QObject, public SingleInstance {
  Q_OBJECT

 public:
  // The lock and the socket go in folder, named after a hash of the key; an empty folder means
  // the running user's AgentFolder, found when the key is taken.
  explicit QtSingleInstance(std::string folder = {}, QObject* parent = nullptr);
  ~QtSingleInstance() override;

  // Waits up to wait for the holder to listen (it may still be starting up) and to take the
  // request. A lock or socket left by a crashed copy is taken over. Throws Error when no folder
  // can hold the lock.
  Outcome HandOver(const std::string& key, std::chrono::milliseconds wait,
                   bool show_window) override;
  std::int64_t HolderPid() const override;
  Scope KeyScope() const override { return Scope::kUser; }

  // The local socket's file name for key; the lock file is the same name with ".lock".
  static QString ServerName(const std::string& key);

 signals:
  // A later copy asked for the window.
  void ActivationRequested();

 private:
  std::string folder_;
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace velarix
