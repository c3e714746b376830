// The remembered host keys: trust at the first meeting, a stop at another key or at an entry
// that cannot be read until the user forgets it, one entry per host and port; and two copies of
// the application remembering keys at once keep each other's.

#include "core/host_key_store.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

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

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

Key newKey(ssh_keytypes_e type, int bits = 0)
{
    ssh_key key = nullptr;
    return Key(ssh_pki_generate(type, bits, &key) == SSH_OK ? key : nullptr);
}

int modeOf(const QString &path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

class HostKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(first && second);
    }
    QString path() const { return m_folder.filePath(QStringLiteral("app/known_hosts")); }
    bool write(const QByteArray &content) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QTemporaryDir m_folder;
    const Key first = newKey(SSH_KEYTYPE_ED25519);
    const Key second = newKey(SSH_KEYTYPE_ED25519);
    const QString host = QStringLiteral("10.0.0.5");
};

TEST(HostKeyStore, EachHostAndPortHasAnEntryOfItsOwn)
{
    EXPECT_EQ(HostKeyStore::entryName(QStringLiteral("10.0.0.5"), 22), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(HostKeyStore::entryName(QStringLiteral("10.0.0.5"), 2222), QStringLiteral("[10.0.0.5]:2222"));
}

TEST_F(HostKeys, TheFirstKeyIsTrustedAnotherStopsTheRunUntilTheOldOneIsForgotten)
{
    const HostKeyStore store(path());
    EXPECT_EQ(store.rememberedKeyTypes(host, 22), QStringList());
    EXPECT_EQ(store.verify(first.get(), host, 22), std::nullopt);
    // Remembered where only the user can read it.
    EXPECT_EQ(modeOf(QFileInfo(path()).path()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    const QByteArray remembered = contentOf(path());
    EXPECT_TRUE(remembered.startsWith("10.0.0.5 ssh-ed25519 ")) << remembered.toStdString();
    EXPECT_EQ(store.rememberedKeyTypes(host, 22), QStringList{QStringLiteral("ssh-ed25519")});

    EXPECT_EQ(store.verify(first.get(), host, 22), std::nullopt) << "the same key again";
    EXPECT_EQ(contentOf(path()), remembered);

    const std::optional<QeloError> changed = store.verify(second.get(), host, 22);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->kind(), ErrorKind::hostKeyChanged);
    // The engineering log gets the presented key's fingerprint, the way OpenSSH writes it.
    const QString presented = HostKeyStore::fingerprintOf(second.get());
    EXPECT_TRUE(presented.startsWith(QStringLiteral("SHA256:"))) << presented.toStdString();
    EXPECT_NE(presented, HostKeyStore::fingerprintOf(first.get()));
    EXPECT_EQ(changed->text(), HostKeyStore::changedKeyError(host, 22, presented).text());
    EXPECT_TRUE(changed->text().endsWith(QStringLiteral(" The key presented now: ") + presented + QLatin1Char('.')));
    EXPECT_EQ(contentOf(path()), remembered) << "a changed key is never written over the old one";

    // Another port is another controller.
    EXPECT_EQ(store.verify(second.get(), host, 2222), std::nullopt);
    EXPECT_TRUE(contentOf(path()).contains("\n[10.0.0.5]:2222 ssh-ed25519 "));

    // The user trusts the key the controller has now.
    ASSERT_TRUE(store.forget(host, 22));
    EXPECT_EQ(store.rememberedKeyTypes(host, 22), QStringList());
    EXPECT_EQ(store.verify(second.get(), host, 22), std::nullopt);
    EXPECT_EQ(store.verify(first.get(), host, 22)->text(),
              HostKeyStore::changedKeyError(host, 22, HostKeyStore::fingerprintOf(first.get())).text());
    EXPECT_EQ(store.verify(second.get(), host, 2222), std::nullopt) << "the other port kept its key";
}

// An entry for the host that cannot be read may hold the very key that differs: no run passes
// on a guess. Entries of other hosts are not ours to judge.
TEST_F(HostKeys, AnEntryThatCannotBeReadIsNoEntryToTrust)
{
    const HostKeyStore store(path());
    ASSERT_EQ(store.verify(first.get(), QStringLiteral("10.0.0.9"), 22), std::nullopt);
    const QByteArray other = contentOf(path());
    const struct {
        const char *name;
        QByteArray content;
        bool unreadable;
    } cases[] = {
        {"a torn line", other + "10.0.0.5 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFak\n", true},
        {"an unknown key type", "10.0.0.5 ssh-unknown AAAAB3NzaC1yc2E\n" + other, true},
        {"another host's torn line", other + "[10.0.0.5]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFak\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write(c.content));
        const std::optional<QeloError> error = store.verify(first.get(), host, 22);
        if (!c.unreadable) {
            EXPECT_EQ(error, std::nullopt);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->text(), HostKeyStore::unreadableKeyError(host, 22).text());
        EXPECT_EQ(contentOf(path()), c.content) << "the file is left as it was";
        ASSERT_TRUE(store.forget(host, 22));
        EXPECT_EQ(store.verify(first.get(), host, 22), std::nullopt);
        EXPECT_TRUE(contentOf(path()).startsWith(other)) << "the other host's entry is kept";
    }
}

} // namespace
} // namespace qelo
