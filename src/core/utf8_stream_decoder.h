#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qelo {

// Decodes one byte stream that arrives in pieces as UTF-8. A character whose bytes are split
// between two pieces is carried over and decoded whole with the next piece, so splitting never
// changes the text: the pieces decode to exactly what the whole stream would in one call of Qt's
// decoder (QString::fromUtf8): malformed bytes become U+FFFD, one per byte, and are never an
// error; a byte order mark is left out at the stream's start only.
class Utf8StreamDecoder {
public:
    // The text of everything up to the last complete character of this piece.
    QString decode(QByteArrayView piece);
    // The same, written at the end of `target` without a string of its own; the number of
    // characters it added. `target` grows by at most the piece's size first, so a target with
    // room reserved is never moved.
    qsizetype decodeAppend(QByteArrayView piece, QString &target);
    // The same, written at `out`, which has room for roomFor(piece) characters; the number of
    // characters written.
    qsizetype decodeTo(QByteArrayView piece, char16_t *out);
    // The most characters a piece can decode to: one per byte, with those still carried.
    qsizetype roomFor(QByteArrayView piece) const { return m_pending.size() + piece.size(); }
    // The end of the stream: an incomplete sequence still carried becomes U+FFFD.
    QString finish();
    bool hasPendingBytes() const { return !m_pending.isEmpty(); }

private:
    QByteArray m_pending; // the start of a character whose remaining bytes have not arrived yet
    bool m_atStart = true; // no byte decoded yet: a byte order mark here is left out
};

} // namespace qelo
