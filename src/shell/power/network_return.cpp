/*
 * Funnels three sources into one delayed signal: logind's sleep signal, LinkWatch, and Qt's
 * network information. Each handler logs what it heard and calls changed(), which restarts a
 * single-shot timer; the timer's timeout is what emits returned(). A source that is unavailable is
 * logged and left out, and the others keep working.
 */
#include "shell/power/network_return.h"

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QNetworkInformation>

#include <chrono>

#include "shell/power/link_watch.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcNetworkReturn, "pellvane.network")

// Long enough for a link's address and routes to follow it up, short enough
// to go unnoticed by a receiver waiting for the sender.
constexpr std::chrono::milliseconds kSettle{300};

}  // namespace

NetworkReturn::NetworkReturn(QObject* parent) : QObject(parent) {
  // Starting a running timer begins its wait again, so changes at 0, 100 and 250 ms give one
  // returned() at 550 ms.
  settle_.setSingleShot(true);
  settle_.setInterval(kSettle);
  connect(&settle_, &QTimer::timeout, this, &NetworkReturn::returned);

  // Without a system bus (or logind) there is nothing to hear; the network
  // changes still count.
  const bool listening = QDBusConnection::systemBus().connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                                                              u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s,
                                                              this, SLOT(prepareForSleep(bool)));
  if (!listening) qCInfo(lcNetworkReturn) << "no system bus: waking from sleep goes unheard";

  // Owned by this object as its parent. Where LinkWatch has no implementation of its own it simply
  // never emits.
  auto* links = new LinkWatch(this);
  connect(links, &LinkWatch::appeared, this, [this] {
    qCInfo(lcNetworkReturn) << "a link, address or route appeared";
    changed();
  });

  // The instance is used only after a backend has loaded, since instance() is null without one.
  if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    QNetworkInformation* info = QNetworkInformation::instance();
    qCInfo(lcNetworkReturn).noquote() << "network changes from" << info->backendName();
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
              qCInfo(lcNetworkReturn) << "reachability" << reachability;
              // Only a definite loss is ignored; Unknown, Local and Site count as a possible
              // return just as Online does.
              if (reachability != QNetworkInformation::Reachability::Disconnected) changed();
            });
    connect(info, &QNetworkInformation::transportMediumChanged, this,
            [this](QNetworkInformation::TransportMedium medium) {
              qCInfo(lcNetworkReturn) << "transport" << medium;
              changed();
            });
  } else {
    qCInfo(lcNetworkReturn) << "no network information backend: network changes go unheard";
  }
}

void NetworkReturn::prepareForSleep(bool starting) {
  qCInfo(lcNetworkReturn) << (starting ? "going to sleep" : "woke from sleep");
  // The signal comes twice per sleep, with true before and false after; only the second can mean
  // the network is back.
  if (!starting) changed();
}

void NetworkReturn::changed() { settle_.start(); }

}  // namespace pellvane::shell
