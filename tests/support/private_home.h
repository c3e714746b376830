#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace qelo::test {

// A home folder of the test process's own, so that nothing a test saves (reports in Documents,
// remembered host keys) reaches the real user's files. Made before the application object and
// kept until the process ends.
inline const QTemporaryDir &usePrivateHome()
{
    static QTemporaryDir home(QStringLiteral("/var/tmp/qelo-test-home-XXXXXX"));
    if (!home.isValid())
        qFatal("no private home folder for the tests");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    return home;
}

} // namespace qelo::test
