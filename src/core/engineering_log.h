#pragma once

#include "core/ssh_runner_utf8_decoder.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace qelo {

// The engineering log: everything the controller printed and the application's own lines, in
// memory for the screens and the report. A run can print without end, so the log holds at most
// `limit` characters: its beginning and its newest part, with a line between them saying how
// much was left out (the whole of a run's log stays in the run's record on the controller).
// Whenever the text changes otherwise than by growing at its end (a new start, a part left out),
// its generation changes: a reader that has taken in part of it starts again then.
class EngineeringLog {
public:
    // 64 MiB of characters in memory.
    static constexpr qsizetype defaultLimit = 32 * 1024 * 1024;

    explicit EngineeringLog(qsizetype limit = defaultLimit);

    const QString &text() const { return m_text; }
    quint64 generation() const { return m_generation; }
    // Characters left out of the middle since the last start.
    qsizetype omitted() const { return m_omitted; }
    bool isEmpty() const { return m_text.isEmpty(); }

    // Starts afresh with `text`.
    void restart(const QString &text = {});
    void append(QStringView piece);
    // A piece of the controller's output as UTF-8, decoded straight into the log; the number of
    // characters it added, which are the log's last ones.
    qsizetype appendUtf8(QByteArrayView bytes, Utf8StreamDecoder &decoder);
    // The application's own line, on a line of its own.
    void appendLine(const QString &line);

private:
    void _leaveOutMiddle();

    QString m_text;
    qsizetype m_limit;
    quint64 m_generation = 0;
    qsizetype m_omitted = 0;
    qsizetype m_noteAt = -1; // where the line about the part left out starts
    qsizetype m_noteLength = 0;
};

} // namespace qelo
