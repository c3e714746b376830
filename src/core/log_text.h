#pragma once

#include "core/utf8_stream_decoder.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace qelo {

// Log text is kept in buffers that are written once and never move: a run's output, megabytes
// of it, is decoded into them on the thread that reads the connection, and from then on only
// read, on any thread, by whoever holds a span of it. No reader ever copies or moves it, and a
// buffer goes once the last span of it has been let go.
class LogBuffer {
public:
    // Room for `capacity` characters, none written yet. A buffer of a megabyte or more is meant to
    // be filled (a run's output): it is given memory that is cheap to fill (platform_memory).
    explicit LogBuffer(qsizetype capacity);
    // Wraps a finished text as it is, shared rather than copied.
    explicit LogBuffer(QString text);
    ~LogBuffer();
    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    qsizetype capacity() const { return m_capacity; }
    const char16_t *data() const { return m_data; }
    // For the one writer, beyond everything it has handed out.
    char16_t *writable() { return const_cast<char16_t *>(m_data); }

private:
    char16_t *m_own = nullptr;
    QString m_text;
    const char16_t *m_data = nullptr;
    qsizetype m_capacity = 0;
};

// A stretch of one buffer's written text.
struct LogSpan {
    std::shared_ptr<const LogBuffer> buffer;
    qsizetype begin = 0;
    qsizetype end = 0;

    qsizetype size() const { return end - begin; }
    bool isEmpty() const { return end == begin; }
    QStringView view() const { return buffer ? QStringView(buffer->data() + begin, size()) : QStringView(); }
};

// Writes text into buffers one after another. Each call hands out the span it wrote; a buffer
// that has no room left for a piece is left as it is and a new one begins.
class LogWriter {
public:
    static constexpr qsizetype defaultCapacity = 1 << 20; // characters: 2 MiB a buffer

    explicit LogWriter(qsizetype capacity = defaultCapacity);

    LogSpan append(QStringView text);
    // A piece of a UTF-8 stream, decoded straight into the buffer; a character whose bytes are
    // split between pieces is completed by `decoder` with the next one.
    LogSpan appendUtf8(QByteArrayView bytes, Utf8StreamDecoder &decoder);

private:
    // Where `chars` characters can be written at the end of the current buffer or a new one.
    char16_t *_room(qsizetype chars);
    LogSpan _wrote(qsizetype chars);

    qsizetype m_capacity;
    std::shared_ptr<LogBuffer> m_buffer;
    qsizetype m_used = 0;
};

// A text made of spans that no one changes any more: what a log held at one moment, kept by a
// report without copying megabytes.
class LogText {
public:
    LogText() = default;
    // A finished text, shared.
    LogText(const QString &text); // NOLINT(google-explicit-constructor): a text is a log text
    explicit LogText(std::vector<LogSpan> spans);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const std::vector<LogSpan> &spans() const { return m_spans; }
    // The whole text in one string (a copy).
    QString toString() const;

private:
    std::vector<LogSpan> m_spans;
    qsizetype m_size = 0;
};

} // namespace qelo
