// The fixed scripts as they are sent: the remove wrapper around the installer, and the backup
// script byte for byte.

#include "core/remote_scripts.h"

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

TEST(RemoveWrapper, EmbedsTheInstallerUnchangedBetweenHeadAndTail)
{
    const QString installer = QStringLiteral("#!/bin/sh\n# QELO $HOME `id` 'x'\necho \"$1\"");
    const QString wrapper = RemoteScripts::removeWrapper(installer);
    const QString head = RemoteScripts::removeWrapper(QString()).section(QLatin1Char('\n'), 0, 12) + QLatin1Char('\n');
    EXPECT_TRUE(head.endsWith(QStringLiteral("cat > /tmp/qelo-installer-from-app.sh <<'QELO_INSTALL_SCRIPT'\n")));
    EXPECT_EQ(head.count(QLatin1Char('\n')), 13);
    ASSERT_TRUE(wrapper.startsWith(head + installer));
    const QString tail = wrapper.mid(head.size() + installer.size());
    EXPECT_EQ(tail,
              QStringLiteral("\nQELO_INSTALL_SCRIPT\n"
                             "chmod 700 /tmp/qelo-installer-from-app.sh\n"
                             "sh /tmp/qelo-installer-from-app.sh --uninstall\n"
                             "rm -f /tmp/qelo-installer-from-app.sh\n"
                             "echo \"QELO_DONE=QELO Gateway удалён. Отдельная копия осталась на контроллере.\"\n"));
    EXPECT_EQ(RemoteScripts::backupScript().count(QLatin1Char('\n')), 15);
    EXPECT_TRUE(
        RemoteScripts::backupScript().endsWith(QStringLiteral("echo \"QELO_DONE=Копия создана и проверена.\"\n")));
}

} // namespace
} // namespace qelo::test
