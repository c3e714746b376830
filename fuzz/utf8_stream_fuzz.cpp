// The decoding of a controller's output: the fast conversion gives exactly what Qt's decoder gives
// for the same bytes in one call, and a stream cut into pieces anywhere (also between two
// connections of a run) decodes to the text of the whole stream.
//
// Input: byte 0 says how many of the next bytes give the pieces' sizes (at most 15, each taken
// modulo 64 and used in turn, a 0 as an empty piece before one of a byte; none: one piece); the
// rest is the stream.
#include "fuzz_check.h"

#include "core/utf8_stream_decoder.h"
#include "core/utf8_to_utf16.h"

#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace {

using namespace qelo;
using namespace qelo::fuzz;

QString qtWhole(QByteArrayView bytes)
{
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless).decode(bytes);
}

QString converted(QByteArrayView bytes, bool atStreamStart)
{
    // Exactly one character of room per byte: a write beyond it is AddressSanitizer's to see.
    std::vector<char16_t> room(size_t(bytes.size()));
    const char16_t *end = utf8ToUtf16(bytes, room.data(), atStreamStart);
    QELO_FUZZ_REQUIRE(end >= room.data() && end - room.data() <= bytes.size());
    return QString(reinterpret_cast<const QChar *>(room.data()), end - room.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const qsizetype sizesCount = input.isEmpty() ? 0 : qsizetype(static_cast<unsigned char>(input[0]) % 16);
    const QByteArray sizes = input.mid(1, sizesCount);
    const QByteArray stream = input.mid(1 + sizes.size());

    const QString whole = qtWhole(stream);
    QELO_FUZZ_REQUIRE(whole == QString::fromUtf8(stream));
    QELO_FUZZ_REQUIRE(converted(stream, true) == whole);
    QELO_FUZZ_REQUIRE(converted(stream, false) == qtWhole("a" + stream).mid(1));

    Utf8StreamDecoder decoder;
    QString text;
    for (qsizetype at = 0, turn = 0; at < stream.size(); ++turn) {
        qsizetype piece = sizes.isEmpty() ? stream.size() : static_cast<unsigned char>(sizes[turn % sizes.size()]) % 64;
        if (piece == 0) {
            text += decoder.decode(QByteArrayView());
            piece = 1;
        }
        piece = std::min(piece, stream.size() - at);
        text += decoder.decode(QByteArrayView(stream).sliced(at, piece));
        at += piece;
    }
    text += decoder.finish();
    QELO_FUZZ_REQUIRE(!decoder.hasPendingBytes());
    QELO_FUZZ_REQUIRE(text == whole);
    return 0;
}
