#include "core/https_fetch_decoder.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace qelo {

namespace {

// What one call to inflate may write before its output is counted against the limit.
constexpr qsizetype kInflateStepBytes = 16 * 1024;
// zlib counts its input in 32 bits.
constexpr qsizetype kInflateSliceBytes = qsizetype(1) << 30;

} // namespace

void BodyDecoder::InflateEnd::operator()(z_stream_s *stream) const
{
    inflateEnd(stream);
    delete stream;
}

BodyDecoder::BodyDecoder(const QByteArray &contentEncoding)
    : m_coding(contentEncoding.trimmed().toLower())
{
    if (m_coding.isEmpty() || m_coding == "identity")
        return;
    if (m_coding != "gzip" && m_coding != "x-gzip" && m_coding != "deflate") {
        m_error = QStringLiteral("the answer's content coding \"%1\" cannot be undone here")
                      .arg(QString::fromLatin1(contentEncoding));
        return;
    }
    auto *stream = new z_stream_s{};
    // 32 more window bits: the stream's own header tells gzip from zlib's deflate format, and
    // a deflate stream without either header (which some servers send) fails.
    if (inflateInit2(stream, MAX_WBITS + 32) != Z_OK) {
        delete stream;
        m_error = QStringLiteral("no memory to inflate the answer");
        return;
    }
    m_stream.reset(stream);
}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Outcome BodyDecoder::fail(const QString &why)
{
    m_error = why;
    return Outcome::failed;
}

BodyDecoder::Outcome BodyDecoder::take(QByteArrayView coded, QByteArray &body, qint64 maxBodyBytes)
{
    if (!m_error.isEmpty())
        return Outcome::failed;
    if (coded.isEmpty())
        return Outcome::ok;
    m_sawBytes = true;
    if (!m_stream) {
        if (body.size() + coded.size() > maxBodyBytes)
            return Outcome::overLimit;
        body.append(coded);
        return Outcome::ok;
    }

    z_stream_s &stream = *m_stream;
    std::array<char, kInflateStepBytes> step;
    while (!coded.isEmpty()) {
        const QByteArrayView slice = coded.first(std::min(coded.size(), kInflateSliceBytes));
        coded = coded.sliced(slice.size());
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(slice.data()));
        stream.avail_in = uInt(slice.size());
        while (stream.avail_in > 0 || stream.avail_out == 0) {
            if (m_streamEnded) {
                if (stream.avail_in == 0)
                    break;
                // Another gzip member follows (RFC 1952 allows several): its bytes are part of the
                // body too, and dropping them would cut the body short.
                inflateReset(&stream);
                m_streamEnded = false;
            }
            stream.next_out = reinterpret_cast<Bytef *>(step.data());
            stream.avail_out = uInt(step.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(step.size()) - stream.avail_out;
            if (body.size() + produced > maxBodyBytes)
                return Outcome::overLimit;
            body.append(step.data(), produced);
            if (result == Z_STREAM_END) {
                m_streamEnded = true;
            } else if (result == Z_BUF_ERROR) {
                break; // nothing more until more bytes come
            } else if (result != Z_OK) {
                return fail(QStringLiteral("the answer's %1 body cannot be inflated: %2")
                                .arg(QString::fromLatin1(m_coding),
                                     QString::fromLatin1(stream.msg ? stream.msg : "zlib error")));
            }
        }
    }
    return Outcome::ok;
}

BodyDecoder::Outcome BodyDecoder::finish()
{
    if (!m_error.isEmpty())
        return Outcome::failed;
    // No bytes at all is an empty body, as for an answer that never has one.
    if (!m_stream || !m_sawBytes || m_streamEnded)
        return Outcome::ok;
    return fail(
        QStringLiteral("the answer's %1 body stops before the end of its stream").arg(QString::fromLatin1(m_coding)));
}

} // namespace qelo
