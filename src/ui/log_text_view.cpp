#include "ui/log_text_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qelo {

LogTextView::LogTextView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    setFlag(ItemAcceptsInputMethod, false);
    m_font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    m_font.setStyleHint(QFont::Monospace);
    _measure();
    connect(this, &LogTextView::colorsChanged, this, [this] { update(); });
}

void LogTextView::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    _measure();
    _rebuildRows();
    emit fontChanged();
    emit viewChanged();
    update();
}

void LogTextView::_measure()
{
    const QFontMetricsF metrics(m_font);
    // Every glyph of a monospaced font has this advance; it decides columns and hit tests.
    m_charWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_rowHeight = std::ceil(metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_columns = std::max(1, int(std::floor(width() / m_charWidth)));
}

void LogTextView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    const int columns = std::max(1, int(std::floor(newGeometry.width() / m_charWidth)));
    const bool follow = m_following;
    if (columns != m_columns) {
        m_columns = columns;
        _rebuildRows();
    }
    if (follow)
        m_contentY = _maxContentY();
    setContentY(m_contentY);
    emit viewChanged();
    update();
}

qsizetype LogTextView::_lineEnd(qsizetype line) const
{
    return line + 1 < qsizetype(m_lineStarts.size()) ? m_lineStarts[line + 1] - 1 : m_text.size();
}

qint64 LogTextView::_rowsOf(qsizetype line) const
{
    const qsizetype length = _lineEnd(line) - m_lineStarts[line];
    return std::max<qint64>(1, (length + m_columns - 1) / m_columns);
}

void LogTextView::_rebuildRows()
{
    m_rowsBefore.assign(1, 0);
    _indexFrom(0);
}

// Counts the rows of every line from `from` on; the lines before it keep theirs.
void LogTextView::_indexFrom(qsizetype from)
{
    m_rowsBefore.resize(from + 1);
    m_rowsBefore.reserve(m_lineStarts.size() + 1);
    for (qsizetype line = from; line < qsizetype(m_lineStarts.size()); ++line)
        m_rowsBefore.push_back(m_rowsBefore.back() + _rowsOf(line));
}

qint64 LogTextView::totalRows() const
{
    return m_rowsBefore.back();
}

qreal LogTextView::_maxContentY() const
{
    return std::max<qreal>(0, contentHeight() - height());
}

void LogTextView::append(const QString &piece)
{
    if (piece.isEmpty())
        return;
    const bool follow = m_following;
    const qsizetype lastLine = qsizetype(m_lineStarts.size()) - 1;
    const qsizetype start = m_text.size();
    if (m_pendingCR && piece.front() == u'\n') {
        // The LF of a CR LF split between two pieces: the CR already ended the line.
        m_text.append(QStringView(piece).mid(1));
    } else {
        m_text.append(piece);
    }
    m_pendingCR = false;
    // Most output has no CR at all: then the new text stays as it came, and only its LFs are
    // looked for.
    if (m_text.indexOf(u'\r', start) >= 0) {
        QChar *data = m_text.data();
        qsizetype write = start;
        for (qsizetype read = start; read < m_text.size(); ++read) {
            const QChar c = data[read];
            if (c == u'\n' && m_pendingCR) {
                m_pendingCR = false;
                continue;
            }
            m_pendingCR = c == u'\r';
            data[write++] = m_pendingCR ? QChar(u'\n') : c;
        }
        m_text.truncate(write);
    }
    for (qsizetype at = m_text.indexOf(u'\n', start); at >= 0; at = m_text.indexOf(u'\n', at + 1))
        m_lineStarts.push_back(at + 1);
    _indexFrom(lastLine);
    if (follow)
        m_contentY = _maxContentY();
    m_following = follow || m_contentY >= _maxContentY() - 1;
    emit textChanged();
    emit viewChanged();
    update();
}

void LogTextView::clear()
{
    m_text.clear();
    m_lineStarts.assign(1, 0);
    m_pendingCR = false;
    _rebuildRows();
    m_contentY = 0;
    m_following = true;
    m_anchor = m_cursor = 0;
    emit textChanged();
    emit selectionChanged();
    emit viewChanged();
    update();
}

void LogTextView::setContentY(qreal y)
{
    const qreal clamped = std::clamp<qreal>(y, 0, _maxContentY());
    const bool following = clamped >= _maxContentY() - 1;
    if (clamped == m_contentY && following == m_following)
        return;
    m_contentY = clamped;
    m_following = following;
    emit viewChanged();
    update();
}

void LogTextView::scrollToEnd()
{
    setContentY(_maxContentY());
}

qsizetype LogTextView::offsetAt(QPointF point) const
{
    const qint64 row = std::clamp<qint64>(qint64(std::floor((point.y() + m_contentY) / m_rowHeight)), 0, totalRows() - 1);
    const auto it = std::upper_bound(m_rowsBefore.begin(), m_rowsBefore.end(), row);
    const qsizetype line = std::max<qsizetype>(0, (it - m_rowsBefore.begin()) - 1);
    const qsizetype rowStart = m_lineStarts[line] + qsizetype(row - m_rowsBefore[line]) * m_columns;
    const qsizetype column = std::clamp<qsizetype>(qsizetype(std::lround(point.x() / m_charWidth)), 0, m_columns);
    return std::min(rowStart + column, _lineEnd(line));
}

void LogTextView::_setSelection(qsizetype anchor, qsizetype cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    emit selectionChanged();
    update();
}

QString LogTextView::selectedText() const
{
    const auto [from, to] = std::minmax(m_anchor, m_cursor);
    return m_text.mid(from, to - from);
}

void LogTextView::selectAll()
{
    _setSelection(0, m_text.size());
}

void LogTextView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void LogTextView::mousePressEvent(QMouseEvent *event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    const qsizetype at = offsetAt(event->position());
    _setSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : at, at);
    event->accept();
}

void LogTextView::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging past the top or bottom edge scrolls, so that a selection can reach past the box.
    const qreal y = event->position().y();
    if (y < 0)
        setContentY(m_contentY + y);
    else if (y > height())
        setContentY(m_contentY + (y - height()));
    _setSelection(m_anchor, offsetAt(event->position()));
    event->accept();
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The whole line under the pointer.
    const qsizetype at = offsetAt(event->position());
    const auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), at);
    const qsizetype line = (it - m_lineStarts.begin()) - 1;
    _setSelection(m_lineStarts[line], _lineEnd(line));
    event->accept();
}

void LogTextView::wheelEvent(QWheelEvent *event)
{
    const qreal rows = event->angleDelta().y() / 120.0 * 3;
    const qreal pixels = event->pixelDelta().isNull() ? rows * m_rowHeight : event->pixelDelta().y();
    const qreal before = m_contentY;
    setContentY(m_contentY - pixels);
    // At an end, the wheel belongs to the page around the log.
    event->setAccepted(m_contentY != before);
}

void LogTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Up) {
        setContentY(m_contentY - m_rowHeight);
    } else if (event->key() == Qt::Key_Down) {
        setContentY(m_contentY + m_rowHeight);
    } else if (event->key() == Qt::Key_PageUp) {
        setContentY(m_contentY - height());
    } else if (event->key() == Qt::Key_PageDown) {
        setContentY(m_contentY + height());
    } else if (event->key() == Qt::Key_Home) {
        setContentY(0);
    } else if (event->key() == Qt::Key_End) {
        scrollToEnd();
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void LogTextView::paint(QPainter *painter)
{
    painter->setFont(m_font);
    const auto [selFrom, selTo] = std::minmax(m_anchor, m_cursor);
    const qint64 total = totalRows();
    qint64 row = qint64(std::floor(m_contentY / m_rowHeight));
    qreal y = qreal(row) * m_rowHeight - m_contentY;
    auto it = std::upper_bound(m_rowsBefore.begin(), m_rowsBefore.end(), row);
    qsizetype line = std::max<qsizetype>(0, (it - m_rowsBefore.begin()) - 1);
    for (; row < total && y < height(); ++row, y += m_rowHeight) {
        while (line + 1 < qsizetype(m_lineStarts.size()) && row >= m_rowsBefore[line + 1])
            ++line;
        const qsizetype end = _lineEnd(line);
        const qsizetype from = m_lineStarts[line] + qsizetype(row - m_rowsBefore[line]) * m_columns;
        const qsizetype to = std::min(from + m_columns, end);
        const QString segment = m_text.mid(from, to - from);
        const QPointF baseline(0, y + m_ascent);

        const qsizetype hiFrom = std::max(from, selFrom);
        // A selected line end shows as one blank cell, so an empty selected line is visible.
        const qsizetype hiTo = std::min(selTo, to == end && selTo > end ? to + 1 : to);
        if (hiFrom < hiTo) {
            const QRectF band((hiFrom - from) * m_charWidth, y, (hiTo - hiFrom) * m_charWidth, m_rowHeight);
            painter->fillRect(band, m_selectionColor);
            painter->setPen(m_color);
            painter->drawText(baseline, segment);
            painter->save();
            painter->setClipRect(band);
            painter->setPen(m_selectedTextColor);
            painter->drawText(baseline, segment);
            painter->restore();
        } else {
            painter->setPen(m_color);
            painter->drawText(baseline, segment);
        }
    }
}

} // namespace qelo
