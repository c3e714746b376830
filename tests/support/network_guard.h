#pragma once

#include "core/connect_guard.h"
#include "support/wall.h"

#include <QHostAddress>

namespace qelo::test {

// Whether a test program may reach `host`. Behind a wall, loopback and the fixtures' own
// namespace network (10.213.0.0/16, which exists only while a fixture has made it): both are the
// wall's own. Outside a wall (a unit test run by a plain user) nothing at all, loopback included:
// that loopback is the machine's own, with whatever listens there.
inline bool mayReach(const QString &host, bool behindAWall)
{
    if (!behindAWall)
        return false;
    const QHostAddress address(host);
    if (address.isNull())
        return host == QLatin1String("localhost");
    return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("10.213.0.0")), 16);
}

// Any address the rule above refuses stops the program before a packet leaves.
inline void installNetworkGuard()
{
    setConnectGuardForTesting([behind = behindWall()](const QString &host) { return mayReach(host, behind); });
}

} // namespace qelo::test
