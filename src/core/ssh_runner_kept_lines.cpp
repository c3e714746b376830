#include "core/ssh_runner_kept_lines.h"

namespace qelo {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// The first line end at or after `from`, or -1.
qsizetype lineEndFrom(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isLineEnd(text[i]))
            return i;
    }
    return -1;
}

// Where the last line of the text begins, no earlier than `from`.
qsizetype lastLineStart(QStringView text, qsizetype from)
{
    for (qsizetype i = text.size(); i > from; --i) {
        if (isLineEnd(text[i - 1]))
            return i;
    }
    return from;
}

} // namespace

void KeptLines::_keepLine()
{
    m_kept += m_line;
    m_kept += QLatin1Char('\n');
    m_line.clear();
}

qsizetype KeptLines::_pastLineEnd(QStringView piece, qsizetype end)
{
    m_mode = Mode::lineStart;
    if (piece[end] == u'\r') {
        if (end + 1 == piece.size())
            m_afterCr = true;
        else if (piece[end + 1] == u'\n')
            return end + 2;
    }
    return end + 1;
}

qsizetype KeptLines::_continueLine(QStringView piece, qsizetype from)
{
    // A line still only as long as part of the prefix: decided a character at a time.
    while (m_mode == Mode::partial && from < piece.size()) {
        if (isLineEnd(piece[from])) {
            m_line.clear(); // ended before the prefix was whole
            return _pastLineEnd(piece, from);
        }
        m_line += piece[from++];
        if (!m_prefix.startsWith(m_line)) {
            m_line.clear();
            m_mode = Mode::skipping;
        } else if (m_line.size() == m_prefix.size()) {
            m_mode = Mode::keeping;
        }
    }
    if (m_mode == Mode::partial)
        return -1;
    const qsizetype end = lineEndFrom(piece, from);
    if (m_mode == Mode::keeping)
        m_line += piece.sliced(from, (end < 0 ? piece.size() : end) - from);
    if (end < 0)
        return -1;
    if (m_mode == Mode::keeping)
        _keepLine();
    return _pastLineEnd(piece, end);
}

void KeptLines::take(QStringView piece)
{
    qsizetype i = 0;
    if (m_afterCr && !piece.isEmpty()) {
        m_afterCr = false;
        if (piece[0] == u'\n')
            i = 1; // the rest of a CR LF: the line ended with the last piece
    }
    if (m_mode != Mode::lineStart) {
        i = _continueLine(piece, i);
        if (i < 0)
            return;
    }
    // From here on `i` is where a line begins. A kept line begins with the prefix, so a search
    // for the prefix finds every candidate.
    while (i < piece.size()) {
        const qsizetype at = m_prefix.isEmpty() ? i : piece.indexOf(m_prefix, i);
        if (at < 0) {
            // The last line may begin with a part of the prefix that the next piece completes.
            const qsizetype last = lastLineStart(piece, i);
            const QStringView tail = piece.sliced(last);
            if (last == piece.size()) {
                m_mode = Mode::lineStart;
                m_afterCr = piece.back() == u'\r';
            } else if (m_prefix.startsWith(tail)) {
                m_line = tail.toString();
                m_mode = Mode::partial;
            } else {
                m_mode = Mode::skipping;
            }
            return;
        }
        const qsizetype end = lineEndFrom(piece, at);
        const bool startsLine = at == i || isLineEnd(piece[at - 1]);
        if (startsLine)
            m_line = piece.sliced(at, (end < 0 ? piece.size() : end) - at).toString();
        if (end < 0) {
            m_mode = startsLine ? Mode::keeping : Mode::skipping;
            return;
        }
        if (startsLine)
            _keepLine();
        i = _pastLineEnd(piece, end);
    }
}

QString KeptLines::finish()
{
    if (m_mode == Mode::keeping)
        _keepLine();
    m_line.clear();
    m_mode = Mode::lineStart;
    m_afterCr = false;
    return std::exchange(m_kept, QString());
}

} // namespace qelo
