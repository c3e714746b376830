#pragma once

#include "core/controller_scanner.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <utility>

namespace qelo::test {

inline QCoro::Task<QStringList> givePrefixes(QStringList prefixes)
{
    co_return prefixes;
}

// A prefix source for a scanner that walks exactly these /24 prefixes: loopback or a fixture's
// own network, never the PC's.
inline ControllerScanner::PrefixSource fixedPrefixes(QStringList prefixes)
{
    return [prefixes] {
        return givePrefixes(prefixes);
    };
}

// A wired LAN interface holding these addresses, as the platform lists a home network's: a
// scanner that lists it walks their /24 networks. The addresses are loopback or a fixture's own
// network, never the PC's.
inline ControllerScanner::Interface wiredInterface(QList<QHostAddress> addresses)
{
    ControllerScanner::Interface wired;
    wired.name = QStringLiteral("eth0");
    wired.type = QNetworkInterface::Ethernet;
    wired.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast
        | QNetworkInterface::CanMulticast;
    wired.addresses = std::move(addresses);
    return wired;
}

// An interface listing of that one wired interface.
inline ControllerScanner::InterfaceLister wiredListing(QList<QHostAddress> addresses)
{
    return [wired = wiredInterface(std::move(addresses))] {
        return QList<ControllerScanner::Interface>{wired};
    };
}

} // namespace qelo::test
