#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct z_stream_s;

namespace qelo {

// Turns the bytes of an HTTP answer, as they arrive, into its body: as they are, or inflated
// when the answer's Content-Encoding is gzip (or deflate). The body's limit holds for what the
// bytes decode to, so a small compressed answer that inflates past it is stopped as soon as it
// does, and never held beyond it. A compressed body counts only when its stream reached its end
// with every check sum right: a stream cut short decodes to a plausible start of the body.
class BodyDecoder {
public:
    enum class Outcome {
        ok,
        overLimit, // the body would pass the limit: it holds no more than the limit
        failed, // the bytes cannot become the body (errorText says why)
    };

    // For an answer's Content-Encoding header: none (or "identity") leaves the bytes as they
    // are; "gzip", "x-gzip" and "deflate" are inflated. Any other coding, or several of them,
    // make a decoder that fails at once.
    explicit BodyDecoder(const QByteArray &contentEncoding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // Appends what `coded` decodes to onto `body`, which may hold at most `maxBodyBytes`.
    Outcome take(QByteArrayView coded, QByteArray &body, qint64 maxBodyBytes);
    // Once the answer's bytes have all come: fails when a compressed stream stopped short.
    Outcome finish();

    bool inflates() const { return m_stream != nullptr; }
    QString errorText() const { return m_error; }

private:
    struct InflateEnd {
        void operator()(z_stream_s *stream) const;
    };
    Outcome fail(const QString &why);

    std::unique_ptr<z_stream_s, InflateEnd> m_stream; // none: the bytes are the body
    QByteArray m_coding;
    QString m_error;
    bool m_sawBytes = false;
    bool m_streamEnded = false; // the last gzip member so far ended, check sums included
};

} // namespace qelo
