// The text of a script downloaded from the vendor, read by the charset its answer declares.

#include "core/http_text.h"

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

TEST(ScriptText, DecodedByTheDeclaredCharsetOrLatin1AndRefusedWhenInvalid)
{
    const QByteArray utf8 = QStringLiteral("# QELO — установщик\n").toUtf8();
    const QByteArray latin1 = QByteArray("# QELO caf\xe9\n");
    struct Case {
        const char *contentType;
        QByteArray body;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"text/x-shellscript; charset=utf-8", utf8, QStringLiteral("# QELO — установщик\n")},
        {"text/plain; Charset=\"UTF-8\"", utf8, QStringLiteral("# QELO — установщик\n")},
        {"text/plain; charset=csUTF8", utf8, QStringLiteral("# QELO — установщик\n")},
        {"text/plain; charset=utf-8", QByteArray("# QELO \xff\xfe\n"), std::nullopt},
        {"text/plain; charset=utf-8", QByteArray("# QELO \xd0"), std::nullopt}, // cut in the middle
        {"text/plain; charset=ISO-8859-1", latin1, QStringLiteral("# QELO café\n")},
        {"text/plain; charset=latin1", latin1, QStringLiteral("# QELO café\n")},
        {"text/plain; charset=us-ascii", QByteArray("# QELO\n"), QStringLiteral("# QELO\n")},
        {"text/plain; charset=ANSI_X3.4-1968", QByteArray("# QELO\n"), QStringLiteral("# QELO\n")},
        {"text/plain; charset=US-ASCII", latin1, std::nullopt},
        {"text/plain", utf8, QString::fromLatin1(utf8)},
        {"text/plain; charset=windows-1251", QByteArray("# QELO \xe0\n"), QStringLiteral("# QELO à\n")},
        {"text/plain; charset=koi8-r", utf8, QString::fromLatin1(utf8)},
        {"application/json", utf8, QStringLiteral("# QELO — установщик\n")},
        {"Application/JSON", QByteArray("\xc3("), std::nullopt},
        {"application/problem+json", utf8, QString::fromLatin1(utf8)},
        {"application/json; charset=iso-8859-1", utf8, QString::fromLatin1(utf8)},
        {"", utf8, QString::fromLatin1(utf8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(decodeScriptBody(QString::fromLatin1(c.contentType), c.body), c.text);
    }
}

} // namespace
} // namespace qelo::test
