#pragma once

#include "core/installer_controller.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qelo {

// The engineering log on screen. The log may reach megabytes and grows piece by piece, so the
// view neither copies it nor lays it out: it reads the controller's own pieces, keeps an index of
// where its lines start (taking in only new output, in batches, 25 times a second, and at once
// when the output pauses, a few megabytes a turn of the event loop; a part the log leaves out is
// taken out of the index, and the rest of it is shifted where it stands, not read again), and
// draws only the rows in sight. The font is monospaced, so a line wraps
// at a fixed number of columns and every row has the same height: a row's place follows from
// counting. Lines end at LF, CR LF or a lone CR. Selection by mouse and keyboard, copying with
// Ctrl+C, scrolling with the wheel and the keys; new output keeps the end in sight unless the
// user scrolled away from it.
class LogTextView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qelo::InstallerController *controller READ controller WRITE setController NOTIFY controllerChanged)
    // Only a shown view takes new output; one that becomes shown catches up at once.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY activeChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor MEMBER m_selectionColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectedTextColor MEMBER m_selectedTextColor NOTIFY colorsChanged)
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY viewChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY viewChanged)
    Q_PROPERTY(bool following READ following NOTIFY viewChanged)
    // The part of the log the view has taken in, and its length.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(qsizetype length READ length NOTIFY textChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    // What a text control says of itself: this one is read-only and selectable with the mouse.
    Q_PROPERTY(bool readOnly READ readOnly CONSTANT)
    Q_PROPERTY(bool selectByMouse READ readOnly CONSTANT)

public:
    explicit LogTextView(QQuickItem *parent = nullptr);

    InstallerController *controller() const { return m_controller; }
    void setController(InstallerController *controller);
    bool active() const { return m_active; }
    void setActive(bool active);
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);
    bool empty() const { return m_empty; }
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    qreal contentY() const { return m_contentY; }
    void setContentY(qreal y);
    qreal contentHeight() const { return qreal(totalRows()) * m_rowHeight; }
    bool following() const { return m_following; }
    QString text() const;
    qsizetype length() const { return m_indexed; }
    bool readOnly() const { return true; }
    QString selectedText() const;

    // Takes in what the log gained since the last batch, now.
    Q_INVOKABLE void flush();
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void scrollToEnd();

    // Geometry, for tests: columns per row at the current width, the rows of the text, and
    // where a point of the item falls in the text.
    int columns() const { return m_columns; }
    qint64 totalRows() const { return m_rowsBefore.back(); }
    qsizetype offsetAt(QPointF point) const;
    // The lines as the view shows them, without their ends.
    QStringList lines() const;

    void paint(QPainter *painter) override;

signals:
    void controllerChanged();
    void activeChanged();
    void emptyChanged();
    void fontChanged();
    void colorsChanged();
    void viewChanged();
    void textChanged();
    void selectionChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const EngineeringLog &_log() const;
    void _onControllerChanged();
    void _reset();
    // Takes in at most `most` new characters, and the edits since the last batch.
    void _takeIn(qsizetype most);
    void _index(const EngineeringLog &log, qsizetype size);
    void _applyEdit(const EngineeringLog &log, const EngineeringLog::Edit &edit);
    void _countRowsFrom(qsizetype line);
    qsizetype _lineEnd(qsizetype line) const;
    qsizetype _lineOf(qsizetype offset) const;
    qsizetype _lineOfRow(qint64 row) const;
    void _measure();
    qreal _maxContentY() const;
    void _setSelection(qsizetype anchor, qsizetype cursor);

    QPointer<InstallerController> m_controller;
    QMetaObject::Connection m_changedConnection;
    QTimer m_timer; // the next batch, however busy the output
    QTimer m_settled; // sooner, once the output pauses
    QTimer m_more; // at the next turn: the rest of a batch too large for one
    bool m_active = false;
    bool m_empty = true;

    // The first m_indexed characters of the log are taken in, of the log's generation that was
    // current then (a new check or operation is another one), with its first m_edits edits.
    qsizetype m_indexed = 0;
    quint64 m_generation = 0;
    size_t m_edits = 0;
    // Offset of each line's first character, the length of each line that has ended (without
    // its line end), and the rows before each line at the current column count (one more entry:
    // all rows). Lists, not vectors: a list of numbers grows in place (realloc, which moves the
    // pages of a large block), where a vector copies megabytes into fresh pages at each step.
    QList<qsizetype> m_lineStarts{0};
    QList<quint32> m_lineLengths;
    QList<qint64> m_rowsBefore{0, 1};

    QFont m_font;
    QColor m_color{Qt::white};
    QColor m_selectionColor{Qt::darkGreen};
    QColor m_selectedTextColor{Qt::black};
    qreal m_charWidth = 8;
    qreal m_rowHeight = 16;
    qreal m_ascent = 12;
    int m_columns = 80;
    qreal m_contentY = 0;
    bool m_following = true;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
};

} // namespace qelo
