// Saving the report where the user keeps documents: whole or not at all, as UTF-8.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "support/async_test.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

std::chrono::system_clock::time_point localTime(QDate date, QTime time, int micros = 0)
{
    const qint64 ms = QDateTime(date, time).toMSecsSinceEpoch();
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)) + std::chrono::microseconds(micros);
}

class SaveReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        ASSERT_TRUE(documents.startsWith(QDir::homePath()));
        ASSERT_NE(QDir::homePath(), QStringLiteral("/root")) << "tests save into their private home only";
        clear();
        InstallerSettings settings;
        settings.clock = [this] {
            return now;
        };
        controller = std::make_unique<InstallerController>(settings);
    }
    void TearDown() override { clear(); }
    void clear()
    {
        QDir(documents).removeRecursively();
        QFile::remove(documents);
    }
    std::optional<QString> save() { return await(controller->saveReport()); }
    void setReport(const QString &report)
    {
        InstallerControllerSeam(*controller)
            .setResult(OperationResult{true, QStringLiteral("t"), QStringLiteral("m"), report});
    }
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    QString documents;
    std::chrono::system_clock::time_point now = localTime(QDate(2024, 3, 5), QTime(14, 7, 9, 999), 5);
    std::unique_ptr<InstallerController> controller;
};

TEST_F(SaveReport, WritesUtf8IntoTheDocumentsFolderMadeIfMissingAndReplacesTheSameName)
{
    setReport(QStringLiteral("QELO Installer\nСообщение: первый"));
    const auto first = save();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, documents + QStringLiteral("/QELO-отчёт-2024-03-05T14-07-09.txt"));
    EXPECT_EQ(contentOf(*first), QStringLiteral("QELO Installer\nСообщение: первый").toUtf8()); // no byte order mark

    // The same second again: the same name, and the second report replaces the first.
    now += std::chrono::microseconds(3);
    setReport(QStringLiteral("второй"));
    EXPECT_EQ(save(), first);
    EXPECT_EQ(contentOf(*first), QStringLiteral("второй").toUtf8());
    EXPECT_EQ(QDir(documents).entryList(QDir::Files),
              QStringList{QStringLiteral("QELO-отчёт-2024-03-05T14-07-09.txt")});
}

// A long log is written in pieces: no character is lost or broken where one piece ends, not
// even one that takes two UTF-16 units.
TEST_F(SaveReport, ALongLogIsWrittenWholeAcrossItsPieces)
{
    QString log = QStringLiteral("лог\n");
    for (qsizetype at : {(1 << 20) - 1 - log.size(), qsizetype(1 << 20) - 1, qsizetype(3 << 20) - 1}) {
        log += QString(at - log.size(), QLatin1Char('x'));
        log += QString::fromUcs4(U"\U0001F50C"); // a surrogate pair across a piece's end
    }
    InstallerControllerSeam(*controller)
        .setResult(OperationResult{true, QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("Заголовок\n"), log});
    const auto path = save();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(contentOf(*path), (QStringLiteral("Заголовок\n") + log).toUtf8());
}

TEST_F(SaveReport, NothingToSaveOrARefusedWriteGivesNone)
{
    EXPECT_EQ(save(), std::nullopt); // no result
    setReport(QString());
    EXPECT_EQ(save(), std::nullopt); // a result without a report
    EXPECT_FALSE(QFileInfo::exists(documents));

    // The Documents folder cannot be made: a file stands in its place.
    QFile blocker(documents);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setReport(QStringLiteral("QELO Installer"));
    const std::optional<OperationResult> before = controller->result();
    EXPECT_EQ(save(), std::nullopt);
    EXPECT_EQ(controller->result()->report(), before->report());
}

} // namespace
} // namespace qelo::test
