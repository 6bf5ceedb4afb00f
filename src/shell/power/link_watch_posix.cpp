/*
 * Listens to the kernel's route messages on a non-blocking netlink socket. A notifier on the
 * socket calls read(), which drains what is queued, sorts the messages through isArrival() and
 * emits appeared() at most once per drain. If the socket cannot be set up, the object stays alive
 * but silent.
 */
#include "shell/power/link_watch.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellvane::shell {

namespace {

Q_LOGGING_CATEGORY(lcLinkWatch, "pellvane.network")

template <typename Payload>
const Payload* payloadOf(const nlmsghdr& header) {
  // The payload starts after the aligned header. Nothing here checks the type, so Payload must be
  // the struct that belongs to nlmsg_type.
  return reinterpret_cast<const Payload*>(reinterpret_cast<const char*>(&header) + NLMSG_HDRLEN);
}

// Whether one route message tells of something that came.
bool isArrival(const nlmsghdr& header) {
  switch (header.nlmsg_type) {
    case RTM_NEWLINK: {
      const auto* link = payloadOf<ifinfomsg>(header);
      // IFF_UP alone only means the interface is enabled; a port without a cable can have it, so
      // IFF_RUNNING is asked for too.
      return (link->ifi_flags & IFF_UP) != 0 && (link->ifi_flags & IFF_RUNNING) != 0;
    }
    case RTM_NEWADDR:
      return true;
    case RTM_NEWROUTE:
      // Local and broadcast routes come and go with every address.
      return payloadOf<rtmsg>(header)->rtm_table == RT_TABLE_MAIN;
    default:
      return false;
  }
}

}  // namespace

LinkWatch::LinkWatch(QObject* parent) : QObject(parent) {
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  // bind() is skipped when socket() failed, so errno still belongs to the call that failed.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    qCWarning(lcLinkWatch) << "network changes go unheard:" << std::strerror(errno);
    if (socket_ >= 0) ::close(socket_);
    // Keeps the destructor from closing the same descriptor again.
    socket_ = -1;
    return;
  }
  auto* notifier = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &LinkWatch::read);
}

LinkWatch::~LinkWatch() {
  if (socket_ >= 0) ::close(socket_);
}

void LinkWatch::read() {
  bool arrived = false;
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    // ENOBUFS: messages were lost, so something changed.
    if (got < 0 && errno == ENOBUFS) {
      arrived = true;
      continue;
    }
    // An emptied queue ends here: the non-blocking recv returns -1 with EAGAIN.
    if (got <= 0) break;
    auto length = static_cast<unsigned int>(got);
    // One recv may carry several messages; NLMSG_NEXT also takes each one's aligned size off
    // length, which NLMSG_OK tests.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (isArrival(*header)) arrived = true;
    }
  }
  if (arrived) Q_EMIT appeared();
}

}  // namespace pellvane::shell
