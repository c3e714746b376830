// The password's copies: wiping one leaves every other as it was.

#include "core/secret_text.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

// Qt shares buffers between copies: a wipe writes only into a buffer it holds alone, or it
// would overwrite the other copies (the factory password among them).
TEST(SecretText, WipingACopyLeavesTheOthersAlone)
{
    const QString factory = unsharedCopy(QStringLiteral("tulipcloud"));
    QString shared = factory;
    wipeSecret(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(factory, QStringLiteral("tulipcloud"));

    QString own = unsharedCopy(factory);
    EXPECT_FALSE(own.isSharedWith(factory));
    wipeSecret(own);
    EXPECT_TRUE(own.isEmpty());
    EXPECT_EQ(factory, QStringLiteral("tulipcloud"));

    const QByteArray bytes = factory.toUtf8();
    QByteArray copy = bytes;
    wipeSecret(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(bytes, QByteArray("tulipcloud"));
}

} // namespace
} // namespace qelo
