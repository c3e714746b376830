// The body of an HTTP answer from its bytes: as they are, or inflated, however the bytes are cut
// into pieces; within the limit of what they decode to; and only when a compressed stream
// reached its end with its check sums right.

#include "core/https_fetch_decoder.h"

#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <array>

#include <zlib.h>

namespace qelo {
namespace {

using Outcome = BodyDecoder::Outcome;

enum class Wrapper { gzip, zlib, raw };

// `plain` deflated by zlib itself, in the given wrapper; empty when zlib fails.
QByteArray deflated(const QByteArray &plain, Wrapper wrapper)
{
    const int windowBits = wrapper == Wrapper::gzip ? MAX_WBITS + 16
        : wrapper == Wrapper::zlib                  ? MAX_WBITS
                                                    : -MAX_WBITS;
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    std::array<char, 16 * 1024> step;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    stream.avail_in = uInt(plain.size());
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(step.data());
        stream.avail_out = uInt(step.size());
        result = deflate(&stream, Z_FINISH);
        out.append(step.data(), qsizetype(step.size()) - stream.avail_out);
    } while (result == Z_OK);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// Lines of a script with some bytes no compressor can shrink among them.
QByteArray sampleBody(qsizetype lines)
{
    QRandomGenerator random(7);
    QByteArray body;
    for (qsizetype i = 0; i < lines; ++i) {
        body += "echo \"QELO шаг " + QByteArray::number(i) + "\"\n# ";
        for (int j = 0; j < 12; ++j)
            body += char('a' + random.bounded(26));
        body += '\n';
    }
    return body;
}

// Every piece through one decoder; the outcome of the first piece that did not go well, else of
// the end.
Outcome decode(const QByteArray &coding, const QList<QByteArray> &pieces, QByteArray &body, qint64 limit)
{
    BodyDecoder decoder(coding);
    for (const QByteArray &piece : pieces) {
        const Outcome outcome = decoder.take(piece, body, limit);
        if (outcome != Outcome::ok)
            return outcome;
    }
    return decoder.finish();
}

QList<QByteArray> cutInto(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

TEST(BodyDecoder, TheCodingsItUndoesAndTheOnesItRefuses)
{
    const struct {
        const char *coding;
        bool inflates;
        bool refused;
    } cases[] = {
        {"", false, false},      {"identity", false, false},  {"gzip", true, false},
        {" GZIP ", true, false}, {"x-gzip", true, false},     {"deflate", true, false},
        {"br", false, true},     {"gzip, gzip", false, true}, {"compress", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coding);
        BodyDecoder decoder(c.coding);
        EXPECT_EQ(decoder.inflates(), c.inflates);
        QByteArray body;
        EXPECT_EQ(decoder.take("x", body, 100), c.refused ? Outcome::failed : Outcome::ok);
        if (c.refused) {
            EXPECT_TRUE(decoder.errorText().contains(QString::fromLatin1(c.coding)))
                << decoder.errorText().toStdString();
            EXPECT_EQ(decoder.finish(), Outcome::failed);
            EXPECT_TRUE(body.isEmpty());
        }
    }
}

TEST(BodyDecoder, AnyCutOfTheBytesGivesTheWholeBody)
{
    const QByteArray plain = sampleBody(3000);
    const struct {
        const char *name;
        const char *coding;
        QByteArray bytes;
    } cases[] = {
        {"as it is", "", plain},
        {"gzip", "gzip", deflated(plain, Wrapper::gzip)},
        {"zlib's deflate", "deflate", deflated(plain, Wrapper::zlib)},
        {"two gzip members", "gzip",
         deflated(plain.left(1000), Wrapper::gzip) + deflated(plain.mid(1000), Wrapper::gzip)},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        for (const qsizetype size : {qsizetype(1), qsizetype(7), qsizetype(4096), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
            QByteArray body;
            EXPECT_EQ(decode(c.coding, cutInto(c.bytes, size), body, plain.size()), Outcome::ok);
            EXPECT_EQ(body, plain);
        }
    }
    QByteArray empty;
    EXPECT_EQ(decode("gzip", {}, empty, 10), Outcome::ok) << "no bytes at all: an empty body";
    EXPECT_TRUE(empty.isEmpty());
}

// The limit holds for what the bytes decode to: a small answer that inflates past it is stopped
// as soon as it does, holding no more than the limit.
TEST(BodyDecoder, TheLimitHoldsForTheDecodedBody)
{
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const QByteArray bomb = deflated(zeros, Wrapper::gzip);
    ASSERT_LT(bomb.size(), 8 * 1024);
    const qint64 limit = 64 * 1024;
    for (const QByteArray &coding : {QByteArray("gzip"), QByteArray()}) {
        SCOPED_TRACE(coding.toStdString());
        const QByteArray &bytes = coding.isEmpty() ? zeros : bomb;
        QByteArray body;
        EXPECT_EQ(decode(coding, cutInto(bytes, 1000), body, limit), Outcome::overLimit);
        EXPECT_LE(body.size(), limit);
    }
    QByteArray exact;
    EXPECT_EQ(decode("gzip", {deflated(zeros.left(limit), Wrapper::gzip)}, exact, limit), Outcome::ok);
    EXPECT_EQ(exact.size(), limit) << "a body of exactly the limit is whole";
}

// A stream cut short decodes to a plausible start of the body: only its end, with its check
// sums, shows it whole.
TEST(BodyDecoder, AStreamThatStopsShortOrIsDamagedIsNoBody)
{
    const QByteArray plain = sampleBody(200);
    const QByteArray gzip = deflated(plain, Wrapper::gzip);
    QByteArray badSum = gzip;
    badSum[badSum.size() - 5] = char(badSum[badSum.size() - 5] ^ 0x55); // the trailer's CRC-32
    const struct {
        const char *name;
        const char *coding;
        QByteArray bytes;
    } cases[] = {
        {"cut in the middle", "gzip", gzip.left(gzip.size() / 2)},
        {"without its trailer", "gzip", gzip.chopped(8)},
        {"a wrong check sum", "gzip", badSum},
        {"a deflate stream without a header", "deflate", deflated(plain, Wrapper::raw)},
        {"not compressed at all", "gzip", plain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray body;
        BodyDecoder decoder(c.coding);
        Outcome outcome = decoder.take(c.bytes, body, 1 << 20);
        if (outcome == Outcome::ok)
            outcome = decoder.finish();
        EXPECT_EQ(outcome, Outcome::failed);
        EXPECT_FALSE(decoder.errorText().isEmpty());
    }
}

} // namespace
} // namespace qelo
