// The remembered host keys: two copies of the application remembering keys at once keep each
// other's.

#include "core/host_key_store.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace qelo {
namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two running copies of the application, each remembering keys of many controllers into the
// same file at the same time: every key of both is there afterwards, each line whole.
TEST(HostKeyStoreCopies, TwoCopiesRememberingAtOnceKeepEachOthersKeys)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("app/known_hosts"));
    constexpr int keysEach = 60;
    const QStringList prefixes{QStringLiteral("10.1.0."), QStringLiteral("10.2.0.")};
    QList<QProcess *> copies;
    for (const QString &prefix : prefixes) {
        auto *copy = new QProcess;
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(QStringLiteral(QELO_HOST_KEY_WRITER), {path, prefix, QString::number(keysEach)});
        copies.append(copy);
    }
    for (QProcess *copy : copies) {
        EXPECT_TRUE(copy->waitForFinished(120'000));
        EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy->exitCode(), 0);
        delete copy;
    }

    const QList<QByteArray> lines = contentOf(path).trimmed().split('\n');
    EXPECT_EQ(lines.size(), 2 * keysEach);
    for (const QString &prefix : prefixes) {
        for (int i = 0; i < keysEach; ++i) {
            const QByteArray name = QStringLiteral("[%1%2]:2222 ssh-ed25519 ").arg(prefix).arg(i).toUtf8();
            EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                                    [&](const QByteArray &line) { return line.startsWith(name); }),
                      1)
                << name.toStdString();
        }
    }
}

} // namespace
} // namespace qelo
