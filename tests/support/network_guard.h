#pragma once

#include "core/connect_guard.h"

#include <QHostAddress>

namespace qelo::test {

// Test programs reach loopback and the fixtures' own namespace network (10.213.0.0/16, which
// exists only while a fixture has made it) and nothing else: any other address stops the
// program before a packet leaves.
inline void installNetworkGuard()
{
    setConnectGuardForTesting([](const QString &host) {
        const QHostAddress address(host);
        if (address.isNull())
            return host == QLatin1String("localhost");
        return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("10.213.0.0")), 16);
    });
}

} // namespace qelo::test
