/*
 * Shows notices either as the tray icon's message or through the desktop notification service on
 * D-Bus. Bus() chooses the session bus on first use unless UseBus gave another one, and subscribes
 * to the service's click and close signals. The first notice sent over a bus waits while an
 * asynchronous GetCapabilities call learns whether the body takes markup; later notices go
 * straight to Notify. Each id the service returns is kept in shown_, so only clicks on this
 * program's notices reach the clicked handler, as tray message clicks do.
 */
#include "app/qt/QtNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "app/Dialogs.h"

namespace velarix {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notice's body invokes.
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

QtNotifier::QtNotifier(QSystemTrayIcon* icon, std::function<bool()> tray_available, QObject* parent)
    : QObject(parent), icon_(icon), tray_available_(std::move(tray_available)) {
  if (icon_ != nullptr) {
    // Tray message clicks take the same route as bus clicks.
    connect(icon_, &QSystemTrayIcon::messageClicked, this, &QtNotifier::Clicked);
  }
}

QtNotifier::~QtNotifier() { Unsubscribe(); }

void QtNotifier::Unsubscribe() {
  // With no bus chosen yet, or a disconnected one, nothing was subscribed, so there is nothing to
  // undo.
  if (!bus_ || !bus_->isConnected()) return;
  bus_->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                   SLOT(ActionInvoked(uint, QString)));
  bus_->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                   SLOT(NotificationClosed(uint, uint)));
}

void QtNotifier::UseBus(const QDBusConnection& bus) {
  // The old bus is dropped first, so its signals stop arriving here.
  Unsubscribe();
  bus_ = bus;
  // The markup answer and the ids belong to the old service, so the next notice asks the new one
  // again.
  markup_.reset();
  shown_.clear();
  if (!bus_->isConnected()) return;
  bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
  bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
}

QDBusConnection& QtNotifier::Bus() {
  if (!bus_) UseBus(QDBusConnection::sessionBus());
  return *bus_;
}

void QtNotifier::ShowNotice(const std::string& title, const std::string& text) {
  const QString summary = QString::fromStdString(title);
  const QString body = QString::fromStdString(text);
  // tray_available_ may be empty, so it is tested before it is called; the tray path needs every
  // one of these conditions.
  if (icon_ != nullptr && icon_->isVisible() && tray_available_ && tray_available_() &&
      QSystemTrayIcon::supportsMessages()) {
    icon_->showMessage(summary, body, QSystemTrayIcon::Information, kShownMs);
    return;
  }
  // With no reachable service, the notice is dropped.
  if (!Bus().isConnected()) return;
  if (markup_) {
    Notify(summary, body);
    return;
  }
  // For example, three notices sent before the answer arrives make one GetCapabilities call,
  // thanks to asking_, and all three are sent afterwards in order.
  waiting_.emplace_back(summary, body);
  AskCapabilities();
}

void QtNotifier::AskCapabilities() {
  if (asking_) return;
  asking_ = true;
  const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("GetCapabilities"));
  // Never a blocking call: a service that hangs must not freeze the window thread.
  auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            asking_ = false;
            const QDBusPendingReply<QStringList> reply = *finished;
            std::vector<std::pair<QString, QString>> waiting;
            // waiting_ is emptied before anything is sent, so the queue starts fresh.
            waiting.swap(waiting_);
            // No service answered: these notices go unseen, and the next one asks again.
            if (!reply.isValid()) return;
            // Markup counts as supported only when the capability list names body-markup.
            markup_ = reply.value().contains(QStringLiteral("body-markup"));
            for (const auto& [summary, body] : waiting) Notify(summary, body);
          });
}

void QtNotifier::Notify(const QString& title, const QString& text) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const QVariantMap hints{
      // The desktop shows the program's name and icon from its menu entry.
      {QStringLiteral("desktop-entry"), QStringLiteral("velarix")},
      {QStringLiteral("urgency"), QVariant::fromValue(uchar{1})},
  };
  // A service that reads markup would take a file name's "&" or "<" for some.
  const QString body = *markup_ ? text.toHtmlEscaped() : text;
  // The arguments follow the Notify signature: app name, replaces-id 0 for a new notice, icon,
  // summary, body, action id/label pairs, hints and timeout.
  call << QStringLiteral("Velarix") << uint{0} << QStringLiteral("velarix") << title << body
       << QStringList{kDefaultAction, QStringLiteral("Abrir")} << hints << kShownMs;
  auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            // An id is kept only for a notice the service accepted.
            if (reply.isValid()) shown_.insert(reply.value());
          });
}

void QtNotifier::ActionInvoked(uint id, const QString& action) {
  // The service tells every program of every click: only this program's notices count.
  if (shown_.erase(id) == 0) return;
  if (action == kDefaultAction) Clicked();
}

// Keeps shown_ limited to the notices that are still on screen.
void QtNotifier::NotificationClosed(uint id, uint /*reason*/) { shown_.erase(id); }

void QtNotifier::Clicked() {
  // With no handler set, the click is ignored.
  if (clicked_) RunHandler(clicked_);
}

}  // namespace velarix
