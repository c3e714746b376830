#pragma once

#include "core/installer_controller_rows.h"
#include "core/log_text.h"
#include "core/utf8_stream_decoder.h"

#include <QByteArrayView>
#include <QString>

namespace qelo {

// An operation's output made ready for its log where it is read, off the event loop: each piece
// decoded as UTF-8 into log buffers that never move, and looked through for the step markers,
// one piece at a time as it came (a marker split between two pieces is not seen). A character
// whose bytes are split between pieces, or between two connections of the same run, is
// completed by the next piece. One reader belongs to one run; one thread uses it at a time.
class RunOutputReader {
public:
    struct Piece {
        LogSpan text;
        StepMarks marks;
    };

    explicit RunOutputReader(qsizetype bufferCapacity = LogWriter::defaultCapacity)
        : m_writer(bufferCapacity)
    {
    }

    Piece read(QByteArrayView bytes);
    // The end of the output: the start of a character that never came whole, as U+FFFD.
    QString finish() { return m_decoder.finish(); }

private:
    Utf8StreamDecoder m_decoder;
    LogWriter m_writer;
};

} // namespace qelo
