// The fixed scripts as they are sent: the remove wrapper around the installer, and the backup
// script byte for byte, each as its operation's row names it.

#include "core/operation_table.h"
#include "core/remote_scripts.h"

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

QString removeWrapper(const QString &installer)
{
    return describe(InstallerOperation::remove).scriptText(installer);
}

TEST(RemoveWrapper, EmbedsTheInstallerUnchangedBetweenHeadAndTail)
{
    const QString installer = QStringLiteral("#!/bin/sh\n# QELO $HOME `id` 'x'\necho \"$1\"\nQELO_INSTALLER_TEXT");
    const QString wrapper = removeWrapper(installer);
    const QString head = removeWrapper(QString()).section(QLatin1Char('\n'), 0, 12) + QLatin1Char('\n');
    EXPECT_TRUE(head.endsWith(QStringLiteral("cat > /tmp/qelo-installer-from-app.sh <<'QELO_INSTALL_SCRIPT'\n")));
    EXPECT_EQ(head.count(QLatin1Char('\n')), 13);
    ASSERT_TRUE(wrapper.startsWith(head + installer));
    const QString tail = wrapper.mid(head.size() + installer.size());
    EXPECT_TRUE(tail.startsWith(QStringLiteral("\nQELO_INSTALL_SCRIPT\n"
                                               "chmod 700 /tmp/qelo-installer-from-app.sh\n"
                                               "sh /tmp/qelo-installer-from-app.sh --uninstall\n"
                                               "rm -f /tmp/qelo-installer-from-app.sh\n")))
        << tail.toStdString();
    // An installer that ends with a line feed leaves an empty line before the delimiter.
    EXPECT_TRUE(removeWrapper(QStringLiteral("# QELO\n")).contains(QStringLiteral("# QELO\n\nQELO_INSTALL_SCRIPT\n")));

    const QString backup = describe(InstallerOperation::backup).scriptText(QString());
    EXPECT_EQ(backup.count(QLatin1Char('\n')), 15);
    EXPECT_TRUE(backup.endsWith(QStringLiteral("echo \"QELO_DONE=Копия создана и проверена.\"\n")));
}

// The installer names the removal's step and prints its own done line: the wrapper's words of its
// own are no markers, so that the log holds each marker once, as the controller printed it.
TEST(RemoveWrapper, LeavesTheRemovalsStepAndDoneLinesToTheInstaller)
{
    const QStringList lines = removeWrapper(QString()).split(QLatin1Char('\n'));
    QStringList markers;
    for (const QString &line : lines) {
        const QString said = line.trimmed();
        if (said.startsWith(QStringLiteral("echo \"QELO_")))
            markers << said.section(QLatin1Char('='), 0, 0).mid(6);
    }
    EXPECT_EQ(markers, (QStringList{"QELO_STEP", "QELO_STEP", "QELO_BACKUP"}));
    EXPECT_EQ(lines.filter(QStringLiteral("Обёртка удаления QELO Installer: ")).size(), 3);
}

} // namespace
} // namespace qelo::test
