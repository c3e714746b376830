// The remembered host keys against a real sshd: entries that cannot be read stop the run before
// any password is sent.

#include "core/host_key_store.h"
#include "core/ssh_runner.h"
#include "core/user_texts.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"
#include "support/sshd_suite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::SshdFixture;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

class HostKeyFile : public test::SshdSuite {
protected:
    static void SetUpTestSuite()
    {
        SshdSuite::SetUpTestSuite();
        s_other = new QTemporaryDir;
        if (s_startError.isEmpty()
            && !test::makeSshKey(s_other->filePath(QStringLiteral("other")), QStringLiteral("ed25519")))
            s_startError = QStringLiteral("ssh-keygen made no key");
    }
    static void TearDownTestSuite()
    {
        SshdSuite::TearDownTestSuite();
        delete s_other;
        s_other = nullptr;
    }

    QString path() const { return knownHostsPath(); }
    // What this server is filed under.
    static QByteArray entry() { return QStringLiteral("[127.0.0.1]:%1").arg(s_sshd->port()).toUtf8(); }
    // A well-formed key that is not the server's.
    static QByteArray otherKey() { return test::publicKeyOf(s_other->filePath(QStringLiteral("other"))); }
    QCoro::Task<SshResult> runOnce()
    {
        return m_runner.run(s_sshd->host(), s_sshd->port(), s_sshd->user(), s_sshd->password(),
                            QStringLiteral("echo in\n"));
    }

    static inline QTemporaryDir *s_other = nullptr;
};

TEST_F(HostKeyFile, EntriesThatCannotBeReadStopTheRunUntilForgotten)
{
    enum class Expect { logsIn, changed, unreadable };
    // Lines of other hosts, one torn and one a torn line's tail: they are not ours to judge.
    const QByteArray othersDamaged = "[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther\n"
                                     "NzaC1lZDI1NTE5AAAAIHalfALine\n";
    const QByteArray kept = "10.0.0.9 " + otherKey() + "\n";
    const struct {
        const char *name;
        std::function<bool(const QString &path)> prepare;
        Expect expect;
    } cases[] = {
        {"torn line for this host",
         [&](const QString &p) { return write(p, kept + entry() + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFak\n"); },
         Expect::unreadable},
        {"unknown key type for this host",
         [&](const QString &p) { return write(p, entry() + " ssh-unknown AAAAB3NzaC1yc2E\n" + kept); },
         Expect::unreadable},
        {"damaged lines of other hosts only", [&](const QString &p) { return write(p, kept + othersDamaged); },
         Expect::logsIn},
        {"damaged lines of other hosts, another key for this host",
         [&](const QString &p) { return write(p, othersDamaged + entry() + " " + otherKey() + "\n" + kept); },
         Expect::changed},
        {"another key for this host, hashed by OpenSSH",
         [&](const QString &p) {
             if (!write(p, kept + entry() + " " + otherKey() + "\n"))
                 return false;
             QProcess keygen; // its chatter about the backup it makes is of no interest
             keygen.start(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), p});
             return keygen.waitForFinished(30'000) && keygen.exitCode() == 0 && !contentOf(p).contains(entry());
         },
         Expect::changed},
        {"file that cannot be read", [](const QString &p) { return QDir().mkpath(p); }, Expect::unreadable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path()).removeRecursively();
        QFile::remove(path());
        ASSERT_TRUE(c.prepare(path()));
        const QByteArray before = contentOf(path());
        const qsizetype logBefore = s_sshd->serverLog().size();

        if (c.expect == Expect::logsIn) {
            EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));
            // Kept as they were, the new key added.
            const QByteArray after = contentOf(path());
            EXPECT_TRUE(after.startsWith(before)) << after.toStdString();
            EXPECT_TRUE(after.contains("\n" + entry() + " ssh-ed25519 ")) << after.toStdString();
            continue;
        }
        const QeloError error = failureOf(runOnce());
        // A changed key's text goes on with the presented key's fingerprint.
        EXPECT_TRUE(error.text().startsWith((c.expect == Expect::changed
                                                 ? HostKeyStore::changedKeyError(s_sshd->host(), s_sshd->port())
                                                 : HostKeyStore::unreadableKeyError(s_sshd->host(), s_sshd->port()))
                                                .text()))
            << error.text().toStdString();
        EXPECT_EQ(error.text().contains(QStringLiteral(" The key presented now: SHA256:")),
                  c.expect == Expect::changed);
        EXPECT_EQ(error.kind(), ErrorKind::hostKeyChanged);
        EXPECT_EQ(friendlySshError(error), friendlySshError(QeloError(ErrorKind::hostKeyChanged, QString())));
        // Stopped before any login was tried, and the file left alone.
        const QString log = s_sshd->serverLog().mid(logBefore);
        EXPECT_FALSE(log.contains(QStringLiteral("password")) || log.contains(QStringLiteral("Accepted")))
            << log.toStdString();
        EXPECT_EQ(contentOf(path()), before);

        // The user trusts the key the controller has now.
        ASSERT_TRUE(m_runner.forgetHostKey(s_sshd->host(), s_sshd->port()));
        EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));
        const QByteArray after = contentOf(path());
        EXPECT_EQ(after.count(entry() + " "), 1) << after.toStdString();
        if (before.contains(kept)) {
            EXPECT_TRUE(after.contains(kept)) << after.toStdString();
        }
    }
}

} // namespace
} // namespace qelo
