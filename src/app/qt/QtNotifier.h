// The desktop's notifications in the Qt shell. Where the desktop has a tray that shows messages,
// the notice is the tray icon's own message; where it has none (GNOME without an extension, for
// one) it goes to the desktop's notification service, org.freedesktop.Notifications on the
// session bus, which every major desktop runs. A click on it, either way, runs the clicked
// handler. With neither, the notice is not shown: the "Documentos" window and the tooltip still
// hold what it said.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/DocumentsView.h"

class QDBusPendingCallWatcher;
class QSystemTrayIcon;

namespace velarix {

class QtNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  // How long a notice stays, where the desktop lets the program say.
  static constexpr int kShownMs = 10000;

  // icon shows the tray's messages; tray_available says whether the desktop has a tray now.
  QtNotifier(QSystemTrayIcon* icon, std::function<bool()> tray_available,
             QObject* parent = nullptr);
  ~QtNotifier() override;

  void ShowNotice(const std::string& title, const std::string& text) override;

  // Runs through RunHandler when the user clicks a notice.
  void SetClickedHandler(std::function<void()> clicked) { clicked_ = std::move(clicked); }
  // The bus of the desktop's notification service. By default the session bus, which is only
  // reached when a notice needs it.
  void UseBus(const QDBusConnection& bus);

 private slots:
  // The notification service's signals, connected by name (the bus offers no other way).
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  void Clicked();
  QDBusConnection& Bus();
  void Unsubscribe();
  void AskCapabilities();
  void Notify(const QString& title, const QString& text);

  QSystemTrayIcon* icon_;
  std::function<bool()> tray_available_;
  std::function<void()> clicked_;
  std::optional<QDBusConnection> bus_;
  // Whether the service reads markup in the text: unknown until it answers.
  std::optional<bool> markup_;
  bool asking_ = false;
  // Notices that wait for that answer.
  std::vector<std::pair<QString, QString>> waiting_;
  // The service's numbers of the notices this program has shown and that are still there.
  std::set<uint> shown_;
};

}  // namespace velarix
