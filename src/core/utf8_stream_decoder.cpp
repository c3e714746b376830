#include "core/utf8_stream_decoder.h"

#include "core/utf8_to_utf16.h"

#include <algorithm>

namespace qelo {

namespace {

// How many bytes a sequence led by this byte has in all; 0 for a byte that cannot lead one.
int _sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The range the second byte must fall in; it excludes overlong forms, surrogates and code
// points above U+10FFFF, which the decoder rejects as soon as it sees that byte.
bool _validSecondByte(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

// Length of the tail of data that is a valid but unfinished character (0 to 3 bytes): only such
// a tail depends on bytes not yet seen. Anything malformed is decided at once.
qsizetype _unfinishedTail(QByteArrayView data)
{
    const qsizetype size = data.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<unsigned char>(data[size - back]);
        if ((lead & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const int length = _sequenceLength(lead);
        if (length <= back)
            return 0; // an ASCII byte, a complete sequence or a byte that leads nothing
        if (back >= 2 && !_validSecondByte(lead, static_cast<unsigned char>(data[size - back + 1])))
            return 0;
        return back;
    }
    return 0;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView piece)
{
    QString text(roomFor(piece), Qt::Uninitialized);
    text.truncate(decodeTo(piece, reinterpret_cast<char16_t *>(text.data())));
    return text;
}

qsizetype Utf8StreamDecoder::decodeAppend(QByteArrayView piece, QString &target)
{
    const qsizetype before = target.size();
    // One UTF-16 unit per byte at most: a four-byte character makes two, a malformed byte one.
    target.resize(before + roomFor(piece));
    const qsizetype added = decodeTo(piece, reinterpret_cast<char16_t *>(target.data()) + before);
    target.resize(before + added);
    return added;
}

qsizetype Utf8StreamDecoder::decodeTo(QByteArrayView piece, char16_t *out)
{
    char16_t *at = out;
    if (!m_pending.isEmpty()) {
        // The carried character first, completed by the piece's first bytes where they fit it.
        const auto lead = static_cast<unsigned char>(m_pending[0]);
        const qsizetype missing = _sequenceLength(lead) - m_pending.size();
        qsizetype fitting = 0;
        while (fitting < missing && fitting < piece.size()) {
            const auto byte = static_cast<unsigned char>(piece[fitting]);
            if (m_pending.size() + fitting == 1 ? !_validSecondByte(lead, byte) : (byte & 0xC0) != 0x80)
                break;
            ++fitting;
        }
        if (fitting == piece.size() && fitting < missing) {
            m_pending.append(piece);
            return 0;
        }
        if (fitting == missing) {
            m_pending.append(piece.first(missing));
            at = utf8ToUtf16(m_pending, at, m_atStart);
            piece = piece.sliced(missing);
        } else {
            // Never a character: as in the whole stream, each of its bytes is one U+FFFD, and
            // the piece is read from its first byte.
            at = std::fill_n(at, m_pending.size(), char16_t(QChar::ReplacementCharacter));
        }
        m_pending.truncate(0);
        m_atStart = false;
    }
    const qsizetype tail = _unfinishedTail(piece);
    const QByteArrayView complete = piece.first(piece.size() - tail);
    at = utf8ToUtf16(complete, at, m_atStart);
    if (!complete.isEmpty())
        m_atStart = false;
    m_pending.append(piece.last(tail));
    return at - out;
}

QString Utf8StreamDecoder::finish()
{
    const QString rest = QString::fromUtf8(m_pending);
    m_pending.clear();
    return rest;
}

} // namespace qelo
