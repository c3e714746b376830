#pragma once

#include "core/log_text.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace qelo {

// The engineering log: everything the controller printed and the application's own lines, in
// memory for the screens and the report. It is kept as pieces that never move (a run's output
// arrives already decoded, in spans of buffers written off the event loop), so it grows without
// copying what it holds. A run can print without end, so the log holds at most `limit`
// characters: its beginning and its newest part, with a line between them saying how much was
// left out (the whole of a run's log stays in the run's record on the controller); whole pieces
// are dropped for it, never moved.
// A reader that takes the text in a part at a time follows it by its generation, which changes
// with each new start, and by its edits: every change other than growth at the end (a part left
// out, the line about it rewritten), in order.
class EngineeringLog {
public:
    // 32 Mi characters: 64 MiB in memory.
    static constexpr qsizetype defaultLimit = 32 * 1024 * 1024;

    // Characters at `at` replaced: `removed` of them went, `inserted` new ones stand there.
    struct Edit {
        qsizetype at = 0;
        qsizetype removed = 0;
        qsizetype inserted = 0;
    };

    explicit EngineeringLog(qsizetype limit = defaultLimit);

    qsizetype limit() const { return m_limit; }
    // The most characters one piece holds: the log is cut back by about this much at a time.
    qsizetype pieceLimit() const { return m_pieceLimit; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    quint64 generation() const { return m_generation; }
    const std::vector<Edit> &edits() const { return m_edits; }
    // Characters left out of the middle since the last start.
    qsizetype omitted() const { return m_omitted; }

    // The text as it stands now, sharing the pieces.
    LogText text() const;
    // The same in one string (a copy).
    QString toString() const { return text().toString(); }
    QChar at(qsizetype offset) const;
    QString mid(qsizetype from, qsizetype length) const;
    // Calls visit(stretch, offset of its first character) for the text in [from, to), in order.
    template<typename Visit>
    void visit(qsizetype from, qsizetype to, Visit &&visit) const
    {
        to = std::min(to, m_size);
        for (qsizetype i = _pieceAt(from); from < to && i < qsizetype(m_pieces.size()); ++i) {
            const Piece &piece = m_pieces[size_t(i)];
            const QStringView text = piece.span.view();
            const qsizetype begin = from - piece.start;
            const qsizetype end = std::min(text.size(), to - piece.start);
            if (end > begin)
                visit(text.sliced(begin, end - begin), from);
            from = piece.start + end;
        }
    }

    // Starts afresh with `text`.
    void restart(const QString &text = {});
    void append(QStringView piece);
    // A piece already written elsewhere (a run's output, decoded where it was read).
    void append(const LogSpan &span);
    // The application's own line, on a line of its own.
    void appendLine(const QString &line);

private:
    struct Piece {
        LogSpan span;
        qsizetype start = 0; // of its first character in the text
    };
    qsizetype _pieceAt(qsizetype offset) const;
    void _add(LogSpan span);
    void _leaveOutMiddle();
    void _fixHead();
    void _renumberFrom(size_t piece);

    qsizetype m_limit;
    qsizetype m_pieceLimit;
    LogWriter m_writer; // the application's own lines and other text given whole
    std::vector<Piece> m_pieces;
    qsizetype m_size = 0;
    quint64 m_generation = 0;
    std::vector<Edit> m_edits;
    qsizetype m_omitted = 0;
    // Once a part has been left out: the pieces of the beginning, then the line about the rest.
    qsizetype m_headPieces = -1;
};

} // namespace qelo
