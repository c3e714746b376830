#include "core/log_text.h"

#include "core/platform_memory.h"

#include <algorithm>

namespace qelo {

LogBuffer::LogBuffer(qsizetype capacity)
    // Not value-initialised: the writer writes every character before anyone reads it.
    : m_own(static_cast<char16_t *>(
        platform::allocateFilledBuffer(size_t(std::max<qsizetype>(capacity, 1)) * sizeof(char16_t))))
    , m_data(m_own)
    , m_capacity(capacity)
{
}

LogBuffer::~LogBuffer()
{
    platform::freeFilledBuffer(m_own, size_t(std::max<qsizetype>(m_capacity, 1)) * sizeof(char16_t));
}

LogBuffer::LogBuffer(QString text)
    : m_text(std::move(text))
    , m_data(reinterpret_cast<const char16_t *>(m_text.constData()))
    , m_capacity(m_text.size())
{
}

LogWriter::LogWriter(qsizetype capacity)
    : m_capacity(std::max<qsizetype>(capacity, 1))
{
}

char16_t *LogWriter::_room(qsizetype chars)
{
    if (!m_buffer || m_buffer->capacity() - m_used < chars) {
        m_buffer = std::make_shared<LogBuffer>(std::max(m_capacity, chars));
        m_used = 0;
    }
    return m_buffer->writable() + m_used;
}

LogSpan LogWriter::_wrote(qsizetype chars)
{
    const LogSpan span{m_buffer, m_used, m_used + chars};
    m_used += chars;
    return span;
}

LogSpan LogWriter::append(QStringView text)
{
    if (text.isEmpty())
        return {};
    char16_t *at = _room(text.size());
    std::copy_n(text.utf16(), text.size(), at);
    return _wrote(text.size());
}

LogSpan LogWriter::appendUtf8(QByteArrayView bytes, Utf8StreamDecoder &decoder)
{
    const qsizetype room = decoder.roomFor(bytes);
    if (room == 0)
        return {};
    const qsizetype written = decoder.decodeTo(bytes, _room(room));
    return written > 0 ? _wrote(written) : LogSpan{};
}

LogText::LogText(const QString &text)
{
    if (!text.isEmpty())
        m_spans.push_back(LogSpan{std::make_shared<const LogBuffer>(text), 0, text.size()});
    m_size = text.size();
}

LogText::LogText(std::vector<LogSpan> spans)
    : m_spans(std::move(spans))
{
    for (const LogSpan &span : m_spans)
        m_size += span.size();
}

QString LogText::toString() const
{
    QString text;
    text.reserve(m_size);
    for (const LogSpan &span : m_spans)
        text.append(span.view());
    return text;
}

} // namespace qelo
