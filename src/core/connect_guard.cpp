#include "core/connect_guard.h"

#include <QtGlobal>

namespace qelo {

namespace {
ConnectGuard &guard()
{
    static ConnectGuard instance;
    return instance;
}
} // namespace

void setConnectGuardForTesting(ConnectGuard newGuard)
{
    guard() = std::move(newGuard);
}

void checkConnectAllowed(const QString &host)
{
    if (guard() && !guard()(host))
        qFatal("Connection guard: %s is not an address this test program may reach", qPrintable(host));
}

} // namespace qelo
