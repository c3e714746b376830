#pragma once

// A fixture for tests that take an installer controller to a simulated controller: a loopback
// stand-in of the vendor's site serving the stand-in installer, a simulated controller, and an
// installer controller pointed at it whose check is started, or awaited until the controller
// screen shows. Tests that use it link the controller and vendor fixtures.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/step_rows.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace qelo::test {

class CheckedControllerTest : public ::testing::Test {
protected:
    // The installer's download gives up after downloadLimit.
    explicit CheckedControllerTest(std::chrono::milliseconds downloadLimit)
        : m_downloadLimit(downloadLimit)
    {
    }

    static inline const QString kInstallerPath = QStringLiteral("/install.sh");

    void SetUp() override
    {
        ASSERT_TRUE(keys.isValid());
        ASSERT_TRUE(vendor.listen()) << vendor.lastError().toStdString();
        vendor.setAnswer(kInstallerPath, VendorServer::installer(VendorServer::standInInstaller()));
    }

    InstallerSettings settings() const
    {
        InstallerSettings s = settingsFor(vendor, m_downloadLimit);
        s.operationRunLimit = m_runLimit;
        if (m_quietLimit)
            s.runQuietLimit = *m_quietLimit;
        return s;
    }
    // How long an operation is followed; shorter for tests of runs that outlive it.
    void setRunLimit(std::chrono::milliseconds limit) { m_runLimit = limit; }

    // How long a followed run's connection may stay quiet; shorter for tests of that limit.
    void setQuietLimit(std::chrono::milliseconds limit) { m_quietLimit = limit; }

    // For a test whose downloads must end before the limit for a reason of their own.
    void setDownloadLimit(std::chrono::milliseconds limit) { m_downloadLimit = limit; }

    ::testing::AssertionResult started(SimulatedController::Options options)
    {
        sim = std::make_unique<SimulatedController>(std::move(options));
        if (!sim->start())
            return ::testing::AssertionFailure() << sim->lastError().toStdString();
        return ::testing::AssertionSuccess();
    }

    // An installer controller pointed at the simulated one; the check is started, not awaited.
    // False when the typed address was not taken.
    bool startCheck()
    {
        c = std::make_unique<InstallerController>(settings());
        InstallerControllerSeam(*c).runner()->setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
        c->setPort(QString::number(sim->port()));
        c->setManualAddress(sim->host());
        return c->useManualAddress();
    }

    // A controller that has been checked and shows the controller screen.
    ::testing::AssertionResult checked(SimulatedController::Options options)
    {
        if (auto ok = started(std::move(options)); !ok)
            return ok;
        if (!startCheck() || !spinUntil([&] { return !c->busy(); }, 60s))
            return ::testing::AssertionFailure() << "the check did not end";
        if (c->page() != InstallerPage::controller)
            return ::testing::AssertionFailure()
                << "no controller screen: " << c->error().value_or(QString()).toStdString();
        return ::testing::AssertionSuccess();
    }

    // Starts an operation of `controller` (by default the one of the test) and gives a flag that
    // is set once it has ended.
    std::shared_ptr<TaskOutcome<bool>> startOperation(InstallerOperation operation,
                                                      InstallerController *controller = nullptr)
    {
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        collectVoid((controller ? controller : c.get())->perform(operation, std::nullopt), outcome);
        return outcome;
    }

    // Waits for the end of an operation that must end by itself, whatever the fault.
    ::testing::AssertionResult ended(const std::shared_ptr<TaskOutcome<bool>> &operation,
                                     std::chrono::milliseconds limit, InstallerController *controller = nullptr)
    {
        InstallerController &which = controller ? *controller : *c;
        if (!spinUntil([&] { return operation->done; }, limit))
            return ::testing::AssertionFailure() << "the operation did not end; rows " << rowsOf(which).toStdString();
        if (operation->error)
            return ::testing::AssertionFailure()
                << "the operation raised " << errorText(operation->error).toStdString();
        if (which.page() != InstallerPage::complete || !which.result())
            return ::testing::AssertionFailure() << "no result shown";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir keys;
    VendorServer vendor;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<InstallerController> c;

private:
    std::chrono::milliseconds m_downloadLimit;
    std::chrono::milliseconds m_runLimit = std::chrono::seconds(600);
    std::optional<std::chrono::milliseconds> m_quietLimit;
};

} // namespace qelo::test
