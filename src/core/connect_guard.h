#pragma once

#include <QString>

#include <functional>

namespace qelo {

// A last line of defence for test programs, which must never reach a real network: when a
// guard is set, every connection attempt of the core asks it first, and an address it refuses
// stops the program. The application itself never sets one.
using ConnectGuard = std::function<bool(const QString &host)>;
void setConnectGuardForTesting(ConnectGuard guard);
// Stops the program when a guard is set and refuses the host.
void checkConnectAllowed(const QString &host);

} // namespace qelo
