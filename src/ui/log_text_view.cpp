#include "ui/log_text_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qelo {

namespace {
// The most characters a batch takes in during one turn of the event loop (a few milliseconds of
// work); the rest follows in the next turns. A view shown after tens of megabytes of output
// catches up without holding the loop.
constexpr qsizetype kCharsPerTurn = 2 * 1024 * 1024;

// Replaces v[from, to) with `with`, moving the rest once.
template<typename T>
void _replaceRange(QList<T> &v, qsizetype from, qsizetype to, const QList<T> &with)
{
    const qsizetype common = std::min(to - from, with.size());
    std::copy_n(with.cbegin(), common, v.begin() + from);
    if (with.size() > to - from) {
        v.insert(to, with.size() - common, T{});
        std::copy(with.cbegin() + common, with.cend(), v.begin() + to);
    } else {
        v.remove(from + common, to - from - common);
    }
}
} // namespace

LogTextView::LogTextView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    m_font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    m_font.setStyleHint(QFont::Monospace);
    _measure();
    // A steady stream is taken in batches; output that pauses for a frame is shown at once,
    // without waiting for the next batch, so that the last lines of a run appear as they came.
    const ScreenPace pace;
    m_timer.setSingleShot(true);
    m_timer.setInterval(pace.logBatch);
    connect(&m_timer, &QTimer::timeout, this, [this] { _takeIn(kCharsPerTurn); });
    m_settled.setSingleShot(true);
    m_settled.setInterval(pace.frame);
    connect(&m_settled, &QTimer::timeout, this, [this] { _takeIn(kCharsPerTurn); });
    m_more.setSingleShot(true);
    m_more.setInterval(0);
    connect(&m_more, &QTimer::timeout, this, [this] { _takeIn(kCharsPerTurn); });
    connect(this, &LogTextView::colorsChanged, this, [this] { update(); });
}

void LogTextView::setController(InstallerController *controller)
{
    if (m_controller == controller)
        return;
    disconnect(m_changedConnection);
    m_controller = controller;
    if (m_controller) {
        m_changedConnection =
            connect(m_controller, &InstallerController::changed, this, &LogTextView::_onControllerChanged);
        m_timer.setInterval(m_controller->screenPace().logBatch);
        m_settled.setInterval(m_controller->screenPace().frame);
    }
    _reset();
    emit controllerChanged();
    _onControllerChanged();
}

void LogTextView::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (m_active)
        flush();
    else {
        m_timer.stop();
        m_settled.stop();
        m_more.stop();
    }
}

void LogTextView::setInterval(int milliseconds)
{
    if (m_timer.interval() == milliseconds)
        return;
    m_timer.setInterval(milliseconds);
    emit activeChanged();
}

const EngineeringLog &LogTextView::_log() const
{
    static const EngineeringLog none;
    return m_controller ? m_controller->engineeringLog() : none;
}

void LogTextView::_onControllerChanged()
{
    const bool empty = _log().isEmpty();
    if (empty != m_empty) {
        m_empty = empty;
        emit emptyChanged();
    }
    if (!m_active)
        return;
    if (!m_timer.isActive())
        m_timer.start();
    m_settled.start();
}

void LogTextView::_reset()
{
    m_indexed = 0;
    m_generation = _log().generation();
    m_edits = 0;
    m_lineStarts = {0};
    m_lineLengths.clear();
    m_rowsBefore = {0, 1};
    m_contentY = 0;
    m_following = true;
    m_anchor = m_cursor = 0;
}

void LogTextView::flush()
{
    _takeIn(std::numeric_limits<qsizetype>::max());
}

void LogTextView::_takeIn(qsizetype most)
{
    m_timer.stop();
    m_settled.stop();
    m_more.stop();
    const EngineeringLog &log = _log();
    bool changed = false;
    if (log.generation() != m_generation || log.edits().size() < m_edits) {
        _reset();
        emit selectionChanged();
        changed = true;
    }
    const bool follow = m_following;
    if (m_edits < log.edits().size()) {
        // The edits since the last batch, as one: each replaces what the one before inserted
        // (the line about what was left out, written anew), so together they are one replacement
        // of the text as it is now. Edits of another shape are read again whole.
        const std::vector<EngineeringLog::Edit> &edits = log.edits();
        EngineeringLog::Edit merged = edits[m_edits];
        bool mergeable = true;
        for (size_t i = m_edits + 1; i < edits.size() && mergeable; ++i) {
            const EngineeringLog::Edit &next = edits[i];
            mergeable = next.at <= merged.at && next.at + next.removed >= merged.at + merged.inserted;
            merged = EngineeringLog::Edit{next.at, next.removed - merged.inserted + merged.removed, next.inserted};
        }
        if (mergeable) {
            _applyEdit(log, merged);
            m_edits = edits.size();
        } else {
            _reset();
            m_edits = edits.size();
            emit selectionChanged();
        }
        changed = true;
    }
    if (log.size() < m_indexed) { // not one of its edits: read it again
        _reset();
        emit selectionChanged();
        changed = true;
    }
    if (log.size() > m_indexed) {
        _index(log, m_indexed + std::min(most, log.size() - m_indexed));
        changed = true;
        if (log.size() > m_indexed)
            m_more.start();
    }
    if (changed) {
        if (follow)
            m_contentY = _maxContentY();
        m_contentY = std::clamp<qreal>(m_contentY, 0, _maxContentY());
        m_following = follow || m_contentY >= _maxContentY() - 1;
        emit textChanged();
        emit viewChanged();
        update();
    }
}

// Finds the line starts in what the log gained since the last batch, up to `size`.
void LogTextView::_index(const EngineeringLog &log, qsizetype size)
{
    const qsizetype firstChanged = qsizetype(m_lineStarts.size()) - 1;
    qsizetype from = m_indexed;
    // A CR that ended the last batch, and the LF that now follows it, are one line end.
    if (from > 0 && from < size && log.at(from - 1) == u'\r' && log.at(from) == u'\n')
        m_lineStarts.back() = ++from;
    qsizetype resumeAt = from; // past the last line end found, which may reach into the next stretch
    log.visit(from, size, [&](QStringView stretch, qsizetype offset) {
        const char16_t *data = stretch.utf16();
        const qsizetype n = stretch.size();
        // The line end at `at` of this stretch; where to go on in it. A CR LF pair is one.
        const auto lineEndAt = [&](qsizetype at) {
            qsizetype next = offset + at + 1;
            if (data[at] == u'\r' && (at + 1 < n ? data[at + 1] == u'\n' : log.at(next) == u'\n'))
                ++next;
            m_lineLengths.push_back(quint32(offset + at - m_lineStarts.back()));
            m_lineStarts.push_back(next);
            resumeAt = next;
            return next - offset;
        };
        qsizetype i = std::max<qsizetype>(0, resumeAt - offset);
#ifdef __SSE2__
        // Eight characters at a time: a batch can be megabytes, and the loop runs on the event loop.
        const __m128i lf = _mm_set1_epi16(u'\n');
        const __m128i cr = _mm_set1_epi16(u'\r');
        while (n - i >= 8) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chars, lf), _mm_cmpeq_epi16(chars, cr)));
            if (ends == 0)
                i += 8;
            else
                i = lineEndAt(i + std::countr_zero(unsigned(ends)) / 2);
        }
#endif
        while (i < n) {
            if (data[i] == u'\n' || data[i] == u'\r')
                i = lineEndAt(i);
            else
                ++i;
        }
    });
    m_indexed = size;
    _countRowsFrom(firstChanged);
}

// A part of the log was replaced (its middle left out, the line about it rewritten): the lines
// around it are read again, those after it only shifted, and the rows counted again from there.
void LogTextView::_applyEdit(const EngineeringLog &log, const EngineeringLog::Edit &edit)
{
    const qsizetype delta = edit.inserted - edit.removed;
    const auto shift = [&](qsizetype &offset) {
        if (offset >= edit.at + edit.removed)
            offset += delta;
        else if (offset > edit.at)
            offset = edit.at;
    };
    shift(m_anchor);
    shift(m_cursor);
    if (m_indexed <= edit.at)
        return; // nothing taken in yet is touched
    const qsizetype first = _lineOf(edit.at);
    const qint64 rowsBefore = m_rowsBefore.back();
    if (m_indexed < edit.at + edit.removed) {
        // The index ends inside the replaced part: it ends where the replacement begins.
        m_lineStarts.resize(first + 1);
        m_lineLengths.resize(first);
        m_indexed = std::max(edit.at, m_lineStarts.back());
        _countRowsFrom(first);
        return;
    }
    // The first line that starts after the replaced part, and everything from it, only move: its
    // entries are shifted where they stand. Only the lines from the edit's to that one are read
    // again, so that an edit costs the lines it touches, whatever the log holds after it.
    const qsizetype kept =
        std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(), edit.at + edit.removed) - m_lineStarts.cbegin();
    const bool onlyMoves = kept < m_lineStarts.size();
    const qsizetype indexed = m_indexed + delta;
    const qsizetype readTo = onlyMoves ? m_lineStarts[kept] + delta : indexed;
    QList<qsizetype> starts;
    QList<quint32> lengths;
    qsizetype lineStart = m_lineStarts[first];
    for (qsizetype at = lineStart; at < readTo; ++at) {
        const QChar c = log.at(at);
        if (c != u'\n' && c != u'\r')
            continue;
        qsizetype next = at + 1;
        // A CR that ends the index: the next batch joins an LF after it, as _index does.
        if (c == u'\r' && next < readTo && log.at(next) == u'\n')
            ++next;
        lengths.push_back(quint32(at - lineStart));
        if (next < readTo || !onlyMoves)
            starts.push_back(next);
        lineStart = next;
        at = next - 1;
    }
    const qint64 rowsAtKept = m_rowsBefore[kept];
    _replaceRange(m_lineStarts, first + 1, kept, starts);
    _replaceRange(m_lineLengths, first, std::min(kept, m_lineLengths.size()), lengths);
    const qsizetype moved = first + 1 + starts.size(); // the first line that only moved, now
    for (qsizetype line = moved; line < m_lineStarts.size(); ++line)
        m_lineStarts[line] += delta;
    m_indexed = indexed;
    // Rows: counted for the lines read again, shifted for those that only moved.
    _replaceRange(m_rowsBefore, first + 1, kept, QList<qint64>(starts.size()));
    qint64 rows = m_rowsBefore[first];
    for (qsizetype line = first; line < moved; ++line) {
        const qsizetype length = _lineEnd(line) - m_lineStarts[line];
        rows += length <= m_columns ? 1 : (length + m_columns - 1) / m_columns;
        m_rowsBefore[line + 1] = rows;
    }
    const qint64 rowShift = rows - rowsAtKept;
    for (qsizetype line = moved + 1; line < m_rowsBefore.size(); ++line)
        m_rowsBefore[line] += rowShift;
    // A reader scrolled back keeps the same lines in sight.
    if (!m_following && m_contentY > qreal(m_rowsBefore[first]) * m_rowHeight)
        m_contentY = std::max(qreal(m_rowsBefore[first]) * m_rowHeight,
                              m_contentY + qreal(m_rowsBefore.back() - rowsBefore) * m_rowHeight);
}

qsizetype LogTextView::_lineOf(qsizetype offset) const
{
    const auto it = std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(), offset);
    return std::max<qsizetype>(0, (it - m_lineStarts.cbegin()) - 1);
}

qsizetype LogTextView::_lineEnd(qsizetype line) const
{
    if (line < qsizetype(m_lineLengths.size()))
        return m_lineStarts[line] + qsizetype(m_lineLengths[line]);
    return m_indexed;
}

void LogTextView::_countRowsFrom(qsizetype line)
{
    // Grown as a list grows (by half or more), never to the exact size: an index of hundreds of
    // thousands of lines would otherwise be copied to fresh memory at every batch.
    m_rowsBefore.resize(m_lineStarts.size() + 1);
    qint64 rows = m_rowsBefore[line];
    for (qsizetype l = line; l < m_lineStarts.size(); ++l) {
        const qsizetype length = _lineEnd(l) - m_lineStarts[l];
        // Most lines fit in one row: no division for them.
        rows += length <= m_columns ? 1 : (length + m_columns - 1) / m_columns;
        m_rowsBefore[l + 1] = rows;
    }
}

qsizetype LogTextView::_lineOfRow(qint64 row) const
{
    const auto it = std::upper_bound(m_rowsBefore.cbegin(), m_rowsBefore.cend(), row);
    return std::clamp<qsizetype>((it - m_rowsBefore.cbegin()) - 1, 0, m_lineStarts.size() - 1);
}

QStringList LogTextView::lines() const
{
    const EngineeringLog &log = _log();
    QStringList out;
    for (qsizetype line = 0; line < qsizetype(m_lineStarts.size()); ++line)
        out << log.mid(m_lineStarts[line], _lineEnd(line) - m_lineStarts[line]);
    return out;
}

QString LogTextView::text() const
{
    return _log().mid(0, m_indexed);
}

void LogTextView::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    _measure();
    _countRowsFrom(0);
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
        _countRowsFrom(0);
    }
    m_contentY = follow ? _maxContentY() : std::clamp<qreal>(m_contentY, 0, _maxContentY());
    m_following = follow || m_contentY >= _maxContentY() - 1;
    emit viewChanged();
    update();
}

qreal LogTextView::_maxContentY() const
{
    return std::max<qreal>(0, contentHeight() - height());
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
    const qint64 row =
        std::clamp<qint64>(qint64(std::floor((point.y() + m_contentY) / m_rowHeight)), 0, totalRows() - 1);
    const qsizetype line = _lineOfRow(row);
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
    return _log().mid(from, std::min(to, m_indexed) - from);
}

void LogTextView::selectAll()
{
    _setSelection(0, m_indexed);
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
    const auto it = std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(), at);
    const qsizetype line = std::max<qsizetype>(0, (it - m_lineStarts.cbegin()) - 1);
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
    const EngineeringLog &log = _log();
    const auto [selFrom, selTo] = std::minmax(m_anchor, m_cursor);
    const qint64 total = totalRows();
    qint64 row = qint64(std::floor(m_contentY / m_rowHeight));
    qreal y = qreal(row) * m_rowHeight - m_contentY;
    qsizetype line = _lineOfRow(row);
    for (; row < total && y < height(); ++row, y += m_rowHeight) {
        while (line + 1 < qsizetype(m_lineStarts.size()) && row >= m_rowsBefore[line + 1])
            ++line;
        const qsizetype end = _lineEnd(line);
        const qsizetype from = m_lineStarts[line] + qsizetype(row - m_rowsBefore[line]) * m_columns;
        const qsizetype to = std::min(from + m_columns, end);
        const QString segment = log.mid(from, to - from);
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
