// Downloads over HTTPS from a loopback stand-in of the vendor's site that answers the way whole,
// broken, old and compressed answers come: a body counts only when it is shown whole, and its
// limit holds for what it decodes to.

#include "core/https_fetch.h"

#include "fixtures/vendor/vendor_server.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::VendorServer;
using Failure = HttpsAnswer::Failure;
using Answer = VendorServer::Answer;

constexpr qint64 kLimit = 16 * 1024 * 1024; // the installer's own

const char *nameOf(Failure failure)
{
    switch (failure) {
    case Failure::none:
        return "none";
    case Failure::insecure:
        return "insecure";
    case Failure::certificate:
        return "certificate";
    case Failure::timedOut:
        return "timedOut";
    case Failure::transport:
        return "transport";
    case Failure::incomplete:
        return "incomplete";
    case Failure::tooLarge:
        return "tooLarge";
    }
    return "?";
}

// The answer with only half of its body sent, then the TCP connection closed without TLS's
// close_notify, as a dropped link or a crashed server leaves it.
Answer cutMidBody(Answer answer)
{
    answer.sentBytes = answer.body.size() / 2;
    answer.then = Answer::Then::tcpClose;
    return answer;
}

Answer withoutLength(Answer answer)
{
    answer.closeDelimited = true;
    return answer;
}

Answer overHttp10(Answer answer)
{
    answer.protocol = "HTTP/1.0";
    return answer;
}

Answer inChunks(Answer answer)
{
    answer.chunked = true;
    return answer;
}

Answer gzipBody(QByteArray coded)
{
    Answer answer = VendorServer::installer(std::move(coded));
    answer.contentEncoding = QByteArray("gzip");
    return answer;
}

TEST(FetchOverHttps, ABodyCountsOnlyWhenShownWholeAndWithinItsDecodedLimit)
{
    VendorServer vendor;
    VendorServer http2(VendorServer::Transport::trustedTlsHttp2);
    ASSERT_TRUE(vendor.listen()) << vendor.lastError().toStdString();
    ASSERT_TRUE(http2.listen()) << http2.lastError().toStdString();
    const QByteArray script = VendorServer::standInInstaller();
    ASSERT_GT(script.size(), 2000);
    const QByteArray zipped = VendorServer::gzip(script);
    ASSERT_FALSE(zipped.isEmpty());
    const QByteArray bigScript = VendorServer::qeloFiller(12 * 1024 * 1024);
    const QByteArray bigZipped = VendorServer::gzip(bigScript);
    // Far past Qt's own decompression threshold (10 MiB) and its ratio of 40.
    ASSERT_GT(bigScript.size() / bigZipped.size(), 40);
    const QByteArray bomb = VendorServer::gzipBomb(qint64(256) * 1024 * 1024);
    ASSERT_FALSE(bomb.isEmpty());
    ASSERT_LT(bomb.size(), 1024 * 1024);

    QByteArray wrongCheckSum = zipped;
    wrongCheckSum[wrongCheckSum.size() - 8] = char(wrongCheckSum.at(wrongCheckSum.size() - 8) ^ 0x01);
    Answer twoLengths = withoutLength(VendorServer::installer(script));
    twoLengths.extraHeaders = {"Content-Length: " + QByteArray::number(script.size()),
                               "Content-Length: " + QByteArray::number(script.size() / 2)};
    Answer gzipTransfer = inChunks(VendorServer::installer(script));
    gzipTransfer.transferCoding = "gzip, chunked";
    Answer brotli = VendorServer::installer(script);
    brotli.contentEncoding = QByteArray("br");
    Answer noContent = withoutLength(VendorServer::installer(QByteArray()));
    noContent.status = 204;
    Answer trickledGzip = VendorServer::gzipped(VendorServer::installer(script));
    trickledGzip.trickleMs = 1;
    trickledGzip.pieceBytes = 61; // the stream's header, blocks and trailer split anywhere
    Answer zippedCutShort = cutMidBody(VendorServer::gzipped(VendorServer::installer(script)));
    zippedCutShort.contentLength = zipped.size();
    Answer bombStaysOpen = gzipBody(bomb);
    bombStaysOpen.then = Answer::Then::stayOpen; // only counting what it decodes to can end it

    struct Case {
        const char *name;
        Answer answer;
        Failure failure;
        QByteArray body = {}; // a whole answer's body, exactly
        qint64 limit = kLimit;
        VendorServer *server = nullptr; // the HTTP/1.1 one unless told
    };
    const Case cases[] = {
        // Whole answers, each end shown.
        {"with its Content-Length", VendorServer::installer(script), Failure::none, script},
        {"chunked with its last chunk", inChunks(VendorServer::installer(script)), Failure::none, script},
        {"HTTP/1.0 with its Content-Length", overHttp10(VendorServer::installer(script)), Failure::none, script},
        {"exactly at the limit", VendorServer::installer(script), Failure::none, script, script.size()},
        {"gzip with its length", VendorServer::gzipped(VendorServer::installer(script)), Failure::none, script},
        {"gzip in chunks", inChunks(VendorServer::gzipped(VendorServer::installer(script))), Failure::none, script},
        {"gzip trickled in small pieces", trickledGzip, Failure::none, script},
        {"gzip of a 12 MiB script", gzipBody(bigZipped), Failure::none, bigScript},
        {"gzip decoding exactly to the limit", VendorServer::gzipped(VendorServer::installer(script)), Failure::none,
         script, script.size()},
        {"two gzip members", gzipBody(zipped + VendorServer::gzip("echo QELO second\n")), Failure::none,
         script + "echo QELO second\n"},
        {"a 404 with its length", VendorServer::status(404), Failure::none, VendorServer::status(404).body},
        {"204, which never has a body", noContent, Failure::none, QByteArray()},

        // HTTP/2 marks the end of every answer, a length or none.
        {"HTTP/2 without a length", withoutLength(VendorServer::installer(script)), Failure::none, script, kLimit,
         &http2},
        {"HTTP/2 gzip without a length", withoutLength(VendorServer::gzipped(VendorServer::installer(script))),
         Failure::none, script, kLimit, &http2},
        {"HTTP/2 cut before the end of its stream",
         cutMidBody(withoutLength(VendorServer::installer(script))),
         Failure::incomplete,
         {},
         kLimit,
         &http2},

        // The end not shown: the connection's close alone ends the body, cut or not.
        {"no length, cut by a TCP close", cutMidBody(withoutLength(VendorServer::installer(script))),
         Failure::incomplete},
        {"no length, all of it, closed in order", withoutLength(VendorServer::installer(script)), Failure::incomplete},
        {"HTTP/1.0, no length, cut by a TCP close",
         cutMidBody(overHttp10(withoutLength(VendorServer::installer(script)))), Failure::incomplete},
        {"HTTP/1.0, no length, all of it", overHttp10(withoutLength(VendorServer::installer(script))),
         Failure::incomplete},
        {"gzip, no length, cut by a TCP close",
         cutMidBody(withoutLength(VendorServer::gzipped(VendorServer::installer(script)))), Failure::incomplete},
        {"two different Content-Lengths", twoLengths, Failure::incomplete},
        {"a transfer coding besides chunked", gzipTransfer, Failure::incomplete},

        // Broken off, or not to be decoded.
        {"short of its Content-Length, TCP close", cutMidBody(VendorServer::installer(script)), Failure::incomplete},
        {"chunked without the last chunk", VendorServer::unfinishedChunks(script), Failure::incomplete},
        {"reset mid-body", VendorServer::resetMidBody(script), Failure::incomplete},
        {"gzip short of its Content-Length", zippedCutShort, Failure::incomplete},
        {"gzip stream cut, its length to match", gzipBody(zipped.first(zipped.size() / 2)), Failure::incomplete},
        {"gzip without its check sums", gzipBody(zipped.chopped(8)), Failure::incomplete},
        {"gzip with a wrong check sum", gzipBody(wrongCheckSum), Failure::incomplete},
        {"bytes after the gzip stream", gzipBody(zipped + "trailing bytes"), Failure::incomplete},
        {"a content coding not asked for", brotli, Failure::incomplete},

        // Past the limit once decoded.
        {"one byte over the limit", VendorServer::installer(script), Failure::tooLarge, {}, script.size() - 1},
        {"gzip decoding to one byte over the limit",
         VendorServer::gzipped(VendorServer::installer(script)),
         Failure::tooLarge,
         {},
         script.size() - 1},
        {"gzip bomb with its length", gzipBody(bomb), Failure::tooLarge},
        {"gzip bomb that stays open", bombStaysOpen, Failure::tooLarge},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VendorServer &server = c.server ? *c.server : vendor;
        const QString path = QStringLiteral("/case-%1").arg(++number);
        server.setAnswer(path, c.answer);
        const HttpsAnswer got =
            test::await(fetchOverHttps(QUrl(server.url(path)), 30s, VendorServer::testAuthority(), c.limit), 60s);
        EXPECT_EQ(server.requests(path), 1);
        EXPECT_STREQ(nameOf(got.failure), nameOf(c.failure)) << got.errorText.toStdString();
        if (c.failure == Failure::none || c.failure == Failure::incomplete) {
            EXPECT_EQ(got.status, c.answer.status);
        }
        if (c.failure == Failure::incomplete) {
            EXPECT_FALSE(got.errorText.isEmpty());
        }
        // Compared as a whole, but never printed: some bodies are megabytes long.
        EXPECT_TRUE(got.body == c.body) << "got " << got.body.size() << " bytes, " << c.body.size() << " expected";
    }
}

} // namespace
} // namespace qelo
