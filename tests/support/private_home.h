#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace qelo::test {

// A home folder of the test process's own, so that nothing a test saves (reports in Documents,
// remembered host keys) reaches the real user's files. Made before the application object and
// removed when the process ends; its path. The child of a death test (this program started
// again by GoogleTest) keeps its parent's: it ends by an abort, which would leave a folder of
// its own behind.
inline QString usePrivateHome()
{
    static const QString path = [] {
        const QByteArray inherited = qgetenv("QELO_TEST_HOME");
        if (!inherited.isEmpty() && qgetenv("HOME") == inherited
            && QFileInfo(QString::fromLocal8Bit(inherited)).isDir())
            return QString::fromLocal8Bit(inherited);
        static QTemporaryDir home(QStringLiteral("/var/tmp/qelo-test-home-XXXXXX"));
        if (!home.isValid())
            qFatal("no private home folder for the tests");
        qputenv("QELO_TEST_HOME", home.path().toLocal8Bit());
        return home.path();
    }();
    qputenv("HOME", path.toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    return path;
}

} // namespace qelo::test
