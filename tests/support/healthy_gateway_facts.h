#pragma once

// The facts a check reads from a simulated controller laid out as
// SimulatedController::healthyGateway() (or a scenario made from it): its name, model and
// release, and a gateway 1.4.2 that runs and is healthy.

#include "core/models.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace qelo::test {

// Names each fact that differs, with what it was.
inline ::testing::AssertionResult hasHealthyGatewayFacts(const ControllerInfo &info)
{
    QStringList wrong;
    const auto expect = [&](const char *fact, const QString &actual, const QString &expected) {
        if (actual != expected)
            wrong << QStringLiteral("%1 is \"%2\", not \"%3\"").arg(QLatin1String(fact), actual, expected);
    };
    const auto expectTrue = [&](const char *fact, bool actual) {
        if (!actual)
            wrong << QStringLiteral("%1 is false").arg(QLatin1String(fact));
    };
    expect("hostname", info.hostname, QStringLiteral("wb-7A2KX4C1"));
    expect("serial", info.serial, QStringLiteral("7A2KX4C1"));
    expect("model", info.model, QStringLiteral("Wiren Board 7.4.1"));
    expect("wbVersion", info.wbVersion, QStringLiteral("2024.10.3"));
    expectTrue("gatewayInstalled", info.gatewayInstalled);
    expectTrue("gatewayActive", info.gatewayActive);
    expectTrue("gatewayHealthy", info.gatewayHealthy);
    expect("gatewayVersion", info.gatewayVersion, QStringLiteral("1.4.2"));
    expect("gatewayRevision", info.gatewayRevision, QStringLiteral("r2024.11.5-7f3c2a1"));
    if (wrong.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong.join(QStringLiteral("; ")).toStdString();
}

} // namespace qelo::test
