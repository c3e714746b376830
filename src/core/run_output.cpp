#include "core/run_output.h"

namespace qelo {

RunOutputReader::Piece RunOutputReader::read(QByteArrayView bytes)
{
    Piece piece;
    piece.text = m_writer.appendUtf8(bytes, m_decoder);
    piece.marks = _stepMarksIn(piece.text.view());
    return piece;
}

} // namespace qelo
