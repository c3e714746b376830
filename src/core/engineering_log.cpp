#include "core/engineering_log.h"

#include <algorithm>

namespace qelo {

EngineeringLog::EngineeringLog(qsizetype limit)
    : m_limit(std::max<qsizetype>(limit, 1024))
{
}

void EngineeringLog::restart(const QString &text)
{
    // Room for the whole log at once: it grows by pieces to its limit, and a string that grows
    // is copied each time it outgrows its room. Untouched room costs no memory.
    m_text = QString();
    m_text.reserve(m_limit + m_limit / 64);
    m_text.append(text);
    m_omitted = 0;
    m_noteAt = -1;
    m_noteLength = 0;
    ++m_generation;
    if (m_text.size() > m_limit)
        _leaveOutMiddle();
}

void EngineeringLog::append(QStringView piece)
{
    m_text.append(piece);
    if (m_text.size() > m_limit)
        _leaveOutMiddle();
}

qsizetype EngineeringLog::appendUtf8(QByteArrayView bytes, Utf8StreamDecoder &decoder)
{
    const qsizetype added = decoder.decodeAppend(bytes, m_text);
    if (m_text.size() > m_limit)
        _leaveOutMiddle();
    return added;
}

void EngineeringLog::appendLine(const QString &line)
{
    if (!m_text.isEmpty() && !m_text.endsWith(QLatin1Char('\n')))
        append(u"\n");
    append(line);
    append(u"\n");
}

void EngineeringLog::_leaveOutMiddle()
{
    // The beginning stays (what was done, and the first errors); of the rest the newest part
    // stays. The cut is made well below the limit, so that it is made once per some megabytes of
    // output, not for every piece.
    const qsizetype keepHead = m_limit / 4;
    const qsizetype target = m_limit - m_limit / 8;
    if (m_noteAt < 0) {
        m_noteAt = keepHead;
        // A cut inside a line would leave half a line: the note goes after the next line end.
        const qsizetype lineEnd = m_text.indexOf(QLatin1Char('\n'), keepHead);
        if (lineEnd >= 0 && lineEnd < keepHead + 4096)
            m_noteAt = lineEnd + 1;
    }
    const qsizetype tailStart = m_noteAt + m_noteLength;
    qsizetype cut = m_text.size() - target + 128; // room for the note itself
    cut = std::min(cut, m_text.size() - tailStart);
    // The newest part starts at a line's beginning where one is near.
    const qsizetype lineEnd = m_text.indexOf(QLatin1Char('\n'), tailStart + cut);
    if (lineEnd >= 0 && lineEnd < tailStart + cut + 4096)
        cut = lineEnd + 1 - tailStart;
    m_omitted += cut;
    const QString note = QStringLiteral("[… здесь пропущено %1 символов журнала: в памяти держим только начало и "
                                        "конец; весь журнал хранится на контроллере в записи операции …]\n")
                             .arg(m_omitted);
    m_text.replace(m_noteAt, m_noteLength + cut, note);
    m_noteLength = note.size();
    ++m_generation;
}

} // namespace qelo
