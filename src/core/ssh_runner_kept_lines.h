#pragma once

#include <QString>
#include <QStringView>

namespace qelo {

// Keeps, of one output stream read piece by piece, only the lines that begin with a prefix,
// each followed by a line feed. Lines end at LF, CR LF or a lone CR, also when a piece ends
// between the CR and the LF or in the middle of the prefix. A caller that keeps the whole
// output itself (an operation's log) asks its run for only the lines it reads afterwards, so
// that megabytes of output are not held twice. Output without the prefix costs one search per
// piece, not a look at every character.
class KeptLines {
public:
    explicit KeptLines(QString prefix = {})
        : m_prefix(std::move(prefix))
    {
    }

    void take(QStringView piece);
    // What was kept, the last line too when the output ended without a line end.
    QString finish();

private:
    enum class Mode {
        lineStart, // the next character begins a line
        partial, // m_line holds the beginning of a line: a part of the prefix, so far
        keeping, // m_line holds the beginning of a line to keep
        skipping, // inside a line that is not kept
    };

    // Continues a line that an earlier piece began; the position where this piece's own lines
    // begin, or -1 when the whole piece belongs to that line.
    qsizetype _continueLine(QStringView piece, qsizetype from);
    // Past the line end at `end`: a CR LF pair counts as one, also across pieces.
    qsizetype _pastLineEnd(QStringView piece, qsizetype end);
    void _keepLine();

    QString m_prefix;
    QString m_kept;
    QString m_line;
    Mode m_mode = Mode::lineStart;
    bool m_afterCr = false;
};

} // namespace qelo
