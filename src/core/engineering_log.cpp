#include "core/engineering_log.h"

#include "core/user_texts.h"

namespace qelo {

namespace {

// A cut inside a line would leave half a line: the beginning ends, and the newest part starts,
// at a line's end where one is this near.
constexpr qsizetype kLineEndNear = 4096;

// Characters a buffer of the application's own text holds.
constexpr qsizetype kOwnTextCapacity = 64 * 1024;

} // namespace

EngineeringLog::EngineeringLog(qsizetype limit)
    : m_limit(std::max<qsizetype>(limit, 1024))
    // Small enough that the log stays near its limit, large enough that a piece is dropped
    // once per megabytes of output.
    , m_pieceLimit(std::min(m_limit / 32, LogWriter::defaultCapacity))
    // The application's own lines are few: small buffers, each only as full as it is written.
    , m_writer(std::min(m_pieceLimit, kOwnTextCapacity))
{
}

LogText EngineeringLog::text() const
{
    std::vector<LogSpan> spans;
    spans.reserve(m_pieces.size());
    for (const Piece &piece : m_pieces)
        spans.push_back(piece.span);
    return LogText(std::move(spans));
}

qsizetype EngineeringLog::_pieceAt(qsizetype offset) const
{
    const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                        [](qsizetype at, const Piece &piece) { return at < piece.start; });
    return std::max<qsizetype>(0, (after - m_pieces.begin()) - 1);
}

QChar EngineeringLog::at(qsizetype offset) const
{
    if (offset < 0 || offset >= m_size)
        return {};
    const Piece &piece = m_pieces[size_t(_pieceAt(offset))];
    return piece.span.view()[offset - piece.start];
}

QString EngineeringLog::mid(qsizetype from, qsizetype length) const
{
    QString out;
    from = std::clamp<qsizetype>(from, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - from);
    out.reserve(length);
    visit(from, from + length, [&](QStringView stretch, qsizetype) { out.append(stretch); });
    return out;
}

void EngineeringLog::restart(const QString &text)
{
    m_writer = LogWriter(std::min(m_pieceLimit, kOwnTextCapacity));
    m_pieces.clear();
    m_size = 0;
    m_edits.clear();
    m_omitted = 0;
    m_headPieces = -1;
    ++m_generation;
    append(text);
}

void EngineeringLog::append(QStringView piece)
{
    // Written a piece's worth at a time, so that no piece outgrows its limit.
    while (!piece.isEmpty()) {
        const qsizetype length = std::min(piece.size(), m_pieceLimit);
        _add(m_writer.append(piece.first(length)));
        piece = piece.sliced(length);
    }
}

void EngineeringLog::append(const LogSpan &span)
{
    for (qsizetype from = span.begin; from < span.end; from += m_pieceLimit)
        _add(LogSpan{span.buffer, from, std::min(span.end, from + m_pieceLimit)});
}

void EngineeringLog::appendLine(const QString &line)
{
    if (m_size > 0 && at(m_size - 1) != QLatin1Char('\n'))
        append(u"\n");
    append(line);
    append(u"\n");
}

void EngineeringLog::_add(LogSpan span)
{
    if (span.isEmpty())
        return;
    m_size += span.size();
    // What continues the last piece in its own buffer lengthens it, up to a piece's limit.
    if (!m_pieces.empty()) {
        LogSpan &last = m_pieces.back().span;
        if (last.buffer == span.buffer && last.end == span.begin && last.size() < m_pieceLimit) {
            const qsizetype taken = std::min(span.size(), m_pieceLimit - last.size());
            last.end += taken;
            span.begin += taken;
        }
    }
    if (!span.isEmpty()) {
        const qsizetype start = m_size - span.size();
        m_pieces.push_back(Piece{std::move(span), start});
    }
    if (m_size > m_limit)
        _leaveOutMiddle();
}

void EngineeringLog::_renumberFrom(size_t piece)
{
    qsizetype start = piece == 0 ? 0 : m_pieces[piece - 1].start + m_pieces[piece - 1].span.size();
    for (; piece < m_pieces.size(); ++piece) {
        m_pieces[piece].start = start;
        start += m_pieces[piece].span.size();
    }
}

// The beginning stays (what was done, and the first errors): a quarter of the limit, up to the
// end of a line. The piece it ends in is split there; the line about what is left out follows.
void EngineeringLog::_fixHead()
{
    qsizetype headEnd = m_limit / 4;
    qsizetype lineEnd = -1;
    visit(headEnd, headEnd + kLineEndNear, [&](QStringView stretch, qsizetype offset) {
        if (lineEnd < 0)
            if (const qsizetype found = stretch.indexOf(QLatin1Char('\n')); found >= 0)
                lineEnd = offset + found;
    });
    if (lineEnd >= 0)
        headEnd = lineEnd + 1;
    size_t split = size_t(_pieceAt(headEnd));
    Piece &piece = m_pieces[split];
    if (headEnd > piece.start) {
        Piece rest{LogSpan{piece.span.buffer, piece.span.begin + (headEnd - piece.start), piece.span.end}, headEnd};
        piece.span.end = rest.span.begin;
        m_pieces.insert(m_pieces.begin() + qsizetype(++split), std::move(rest));
    }
    m_headPieces = qsizetype(split);
    m_pieces.insert(m_pieces.begin() + m_headPieces, Piece{LogSpan{}, headEnd}); // the note, empty yet
}

void EngineeringLog::_leaveOutMiddle()
{
    if (m_headPieces < 0)
        _fixHead();
    const size_t notePiece = size_t(m_headPieces);
    const qsizetype noteAt = m_pieces[notePiece].start;
    const qsizetype noteBefore = m_pieces[notePiece].span.size();
    // The oldest pieces of the newest part go whole, all but the last, until the log with its
    // note is within the limit again.
    constexpr qsizetype kNoteRoom = 192;
    size_t first = notePiece + 1;
    qsizetype dropped = 0;
    while (first + 1 < m_pieces.size() && m_size - dropped - noteBefore + kNoteRoom > m_limit)
        dropped += m_pieces[first++].span.size();
    if (dropped == 0)
        return;
    m_pieces.erase(m_pieces.begin() + qsizetype(notePiece + 1), m_pieces.begin() + qsizetype(first));
    // The newest part starts at a line's beginning where one is near.
    if (notePiece + 1 < m_pieces.size()) {
        LogSpan &oldest = m_pieces[notePiece + 1].span;
        const qsizetype lineEnd = oldest.view().first(std::min(oldest.size(), kLineEndNear)).indexOf(u'\n');
        if (lineEnd >= 0 && lineEnd + 1 < oldest.size()) {
            oldest.begin += lineEnd + 1;
            dropped += lineEnd + 1;
        }
    }
    m_omitted += dropped;
    const QString note = logCutNotice(m_omitted);
    m_pieces[notePiece].span = LogSpan{std::make_shared<const LogBuffer>(note), 0, note.size()};
    _renumberFrom(notePiece);
    m_size += note.size() - noteBefore - dropped;
    m_edits.push_back(Edit{noteAt, noteBefore + dropped, note.size()});
}

} // namespace qelo
