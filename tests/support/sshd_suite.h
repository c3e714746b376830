#pragma once

// Shared by the tests of the SSH runner and of the remembered host keys.

#include "core/errors.h"
#include "core/ssh_runner.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"
#include "support/text_printing.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace qelo::test {

// The error of a run that must fail; a run that succeeds fails the test.
inline QeloError failureOf(QCoro::Task<SshResult> task, std::chrono::milliseconds watchdog = 60s)
{
    try {
        const SshResult result = await(std::move(task), watchdog);
        ADD_FAILURE() << "the run succeeded with exit code " << result.exitCode;
    } catch (const QeloError &error) {
        return error;
    }
    return QeloError(QString());
}

// Runs against one plain sshd, started once for the suite, each test with a runner and a file of
// remembered host keys of its own.
class SshdSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_sshd = new SshdFixture;
        if (!s_sshd->start())
            s_startError = s_sshd->lastError();
    }
    static void TearDownTestSuite()
    {
        delete s_sshd;
        s_sshd = nullptr;
        s_startError.clear();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        ASSERT_TRUE(m_keys.isValid());
        m_runner.setKnownHostsPath(knownHostsPath());
    }
    QString knownHostsPath() const { return m_keys.filePath(QStringLiteral("known_hosts")); }

    static inline SshdFixture *s_sshd = nullptr;
    static inline QString s_startError;
    QTemporaryDir m_keys;
    SshRunner m_runner;
};

// A new SSH key made by OpenSSH's ssh-keygen ("ed25519", "ecdsa", "rsa") at `path`, with the
// public half beside it; false when ssh-keygen failed.
inline bool makeSshKey(const QString &path, const QString &type)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                  QStringLiteral("-C"), QStringLiteral("test-key"), QStringLiteral("-f"), path});
    return keygen.waitForFinished(60'000) && keygen.exitStatus() == QProcess::NormalExit && keygen.exitCode() == 0;
}

// The public half of a key made by makeSshKey: "ssh-ed25519 AAAA… test-key".
inline QByteArray publicKeyOf(const QString &path)
{
    QFile file(path + QStringLiteral(".pub"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace qelo::test
